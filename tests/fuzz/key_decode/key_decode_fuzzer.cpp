// Key and signature decoders on arbitrary bytes: they fail cleanly or give a record that
// encodes and decodes back to the same record.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/encoding/KvBer.h"
#include "crypto/encoding/KvDerKey.h"
#include "platform/base/KvResult.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

const uint32_t kAlgs[] = {KV_ASYM_RSA,       KV_ASYM_SM2,       KV_ASYM_EC,
                          KV_ASYM_SECP192R1, KV_ASYM_SECP224R1, KV_ASYM_SECP256R1,
                          KV_ASYM_SECP384R1, KV_ASYM_SECP521R1, KV_ASYM_SECP192K1,
                          KV_ASYM_SECP224K1, KV_ASYM_SECP256K1, 0x1FF};

// Runs the encoder twice, for the size and then for the bytes. The second length has to equal the
// first, so an encoder that reports only an upper bound aborts.
template <typename Encode>
std::vector<uint8_t> Output(Encode encode) {
    uint32_t len = 0;
    Check(encode(nullptr, &len) == KV_OK);
    std::vector<uint8_t> out(len);
    Check(encode(out.data(), &len) == KV_OK && len == out.size());
    return out;
}

// A decoded public key encodes to bytes that decode to the same record.
void PublicRoundTrip(const BlkAsymKeyTag& key) {
    const std::vector<uint8_t> der =
        Output([&](uint8_t* out, uint32_t* len) { return KvDerEncodePubKey(&key, out, len); });
    BlkAsymKeyTag again{};
    Check(KvDerDecodePubKeyEx(der.data(), static_cast<int32_t>(der.size()), key.algorithm,
                              &again) == KV_OK);
    // The whole record is compared, unused bytes too. The entry point decodes into one key again
    // and again while this copy starts zeroed, so bytes left over from an earlier decode would
    // abort here.
    Check(std::memcmp(&key, &again, sizeof key) == 0);
}

void Signature(const uint8_t* data, int32_t size) {
    uint8_t rs[1024];
    uint32_t len = sizeof rs;
    if (KvDerDecodeEccSignature(data, size, rs, &len) != KV_OK) {
        return;
    }
    // Only the one DER form is accepted, so encoding r || s gives the input again.
    const std::vector<uint8_t> der =
        Output([&](uint8_t* out, uint32_t* n) { return KvDerEncodeEccSignature(rs, len, out, n); });
    Check(der.size() == static_cast<size_t>(size) &&
          std::memcmp(der.data(), data, der.size()) == 0);
    uint8_t padded[1024];
    uint32_t paddedLen = sizeof padded;
    if (KvDerDecodeSm2Signature(data, size, padded, &paddedLen) == KV_OK) {
        // SM2 numbers have 32 bytes each, so the padded form has 2 * 32 = 64 bytes, and the
        // general reader's r || s of the same signature must not be longer.
        Check(paddedLen == 64 && len <= 64);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bound of 65536 bytes keeps the casts of size to int32_t and uint32_t lossless.
    if (size == 0 || size > 0x10000) {
        return 0;
    }
    const auto n = static_cast<int32_t>(size);
    BlkAsymKeyTag key{};
    if (KvDerDecodePubKey(data, n, &key) == KV_OK) {
        PublicRoundTrip(key);
    }
    for (uint32_t alg : kAlgs) {
        if (KvDerDecodePubKeyEx(data, n, alg, &key) == KV_OK) {
            // The record keeps the identifier asked for: a decoder that put a named curve in place
            // of KV_ASYM_EC would abort here.
            Check(key.algorithm == alg);
            PublicRoundTrip(key);
        }
    }
    if (KvDerDecodePriKey(data, n, &key) == KV_OK) {
        const std::vector<uint8_t> der =
            Output([&](uint8_t* out, uint32_t* len) { return KvDerEncodePriKey(&key, out, len); });
        BlkAsymKeyTag again{};
        // No algorithm is passed here, unlike for public keys, so the encoding itself has to carry
        // it for the two records to match.
        Check(KvDerDecodePriKey(der.data(), static_cast<int32_t>(der.size()), &again) == KV_OK);
        Check(std::memcmp(&key, &again, sizeof key) == 0);
    }
    if (KvDerGetPubKeyViaSequence(data, n, &key) == KV_OK) {
        PublicRoundTrip(key);
    }
    int32_t asym = 0;
    // The result is ignored: the call only has to return on arbitrary bytes.
    KvDerGetAsymAlgIdFromSequence(data, static_cast<uint32_t>(size), &asym);
    BlkBerTreeTag* tree = nullptr;
    if (KvBerTreeDeflat(data, n, &tree) == KV_OK) {
        if (KvDerTreeGetPublicKey(tree, &key) == KV_OK) {
            PublicRoundTrip(key);
        }
        int32_t hash = 0;
        KvDerGetAlgIdFromAlgSequence(tree, &asym, &hash);
        for (uint32_t alg : kAlgs) {
            uint8_t sig[1024];
            // len goes in as the capacity and may come back changed, so each round sets it anew.
            uint32_t len = sizeof sig;
            KvDerTreeGetSignature(tree, alg, sig, &len);
        }
        KvBerTreeFree(tree);
    }
    Signature(data, n);
    return 0;
}
