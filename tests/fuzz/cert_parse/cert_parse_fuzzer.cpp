// The certificate parser with its readers, and the envelope readers, on arbitrary bytes: they
// fail cleanly, and every part the parser locates lies inside the input as a whole element.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/pki/KvCert.h"
#include "platform/encoding/KvDer.h"
#include "platform/base/KvMem.h"
#include "crypto/pki/KvPrda.h"
#include "platform/base/KvResult.h"

namespace {

// Aborting turns a broken rule into a crash that the fuzzer records together with its input.
void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// The generator of P-256: an issuer key for certificates whose signature names no curve.
BlkAsymKeyTag P256Issuer() {
    static const uint8_t kGx[] = {0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6,
                                  0xE5, 0x63, 0xA4, 0x40, 0xF2, 0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB,
                                  0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96};
    static const uint8_t kGy[] = {0x4F, 0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB,
                                  0x4A, 0x7C, 0x0F, 0x9E, 0x16, 0x2B, 0xCE, 0x33, 0x57, 0x6B, 0x31,
                                  0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5};
    // Value initialisation leaves every field not set below at zero.
    BlkAsymKeyTag key{};
    key.algorithm = KV_ASYM_SECP256R1;
    key.keyLen = sizeof kGx;
    std::memcpy(key.ecc.x, kGx, sizeof kGx);
    std::memcpy(key.ecc.y, kGy, sizeof kGy);
    return key;
}

// A located part: inside the input, of the expected tag, exactly one element long.
void CheckPart(const uint8_t* data, size_t size, const uint8_t* at, int32_t length, uint8_t tag) {
    // The length must be known to be positive before it is added to an unsigned offset, where a
    // negative one would wrap. A part at offset 10 with length 5 needs an input of at least 15
    // bytes.
    Check(at >= data && length > 0 && static_cast<size_t>(at - data) + length <= size);
    Check(at[0] == tag);
    uint32_t content = 0;
    uint32_t header = 0;
    // Equality catches parts cut short as well as parts that run on: a header of 2 bytes and a
    // content of 3 need a length of exactly 5.
    Check(KvDerGetTagAndLen(at, length, nullptr, &content, &header) == KV_OK &&
          header + content == static_cast<uint32_t>(length));
}

// Runs a reader in its two steps, a null buffer for the size and then a buffer of exactly that
// size. Failing the first step is a normal refusal of bad input; after that the reader must
// succeed and report the same size.
template <typename Read>
void SizedRead(Read read) {
    uint32_t n = 0;
    if (read(nullptr, &n) != KV_OK) {
        return;
    }
    std::vector<uint8_t> out(n);
    Check(read(out.data(), &n) == KV_OK && n == out.size());
}

// info must come from parsing these same bytes, since its parts are pointers into data and are
// checked against its bounds.
void ReadParts(const uint8_t* data, size_t size, const BlkCertInfoTag& info) {
    CheckPart(data, size, info.serial, info.serialLen, 0x02);
    CheckPart(data, size, info.issuer, info.issuerLen, 0x30);
    CheckPart(data, size, info.validity, info.validityLen, 0x30);
    CheckPart(data, size, info.subject, info.subjectLen, 0x30);
    // Extensions are optional, and a null pointer marks their absence. The other parts are
    // required whenever this is called.
    if (info.extensions != nullptr) {
        CheckPart(data, size, info.extensions, info.extensionsLen, 0xA3);
        uint32_t usage = 0;
        // The result is not checked, as extensions need not contain a readable key usage.
        KvCertParseKeyUsage(info.extensions, info.extensionsLen, &usage);
    }
    // The signature is held in an array inside info, so its length is checked against that array
    // and not against the input.
    Check(info.signatureLen <= sizeof info.signature);
    SizedRead([&](uint8_t* out, uint32_t* n) {
        return KvCertParseSn(info.serial, info.serialLen, out, n);
    });
    for (const auto& name : {std::make_pair(info.issuer, info.issuerLen),
                             std::make_pair(info.subject, info.subjectLen)}) {
        SizedRead([&](uint8_t* out, uint32_t* n) {
            return KvCertParseDn(name.first, name.second, reinterpret_cast<char*>(out), n);
        });
    }
    char before[KV_CERT_TIME_TEXT_SIZE];
    char after[KV_CERT_TIME_TEXT_SIZE];
    uint32_t beforeLen = sizeof before;
    uint32_t afterLen = sizeof after;
    if (KvCertParseValidity(info.validity, info.validityLen, before, &beforeLen, after,
                            &afterLen) == KV_OK) {
        // The lengths go in as capacities and must come back as the full text size, terminator
        // included, which is why strlen gives one less.
        Check(beforeLen == sizeof before && afterLen == sizeof after);
        Check(std::strlen(before) == sizeof before - 1 && std::strlen(after) == sizeof after - 1);
    }
}

// Parses without an issuer first and repeats with a P-256 issuer only on KV_ERR_INVALID_DATA.
// Other failures end the attempt, because an issuer key is not what they lacked.
void ParseCertificate(const uint8_t* data, size_t size) {
    const auto n = static_cast<int32_t>(size);
    BlkCertInfoTag info;
    std::memset(&info, 0, sizeof info);
    info.detail = KV_CERT_DETAIL_SIGNATURE;
    uint32_t rc = KvCertParse(data, n, nullptr, 1, &info);
    if (rc == KV_ERR_INVALID_DATA) {
        // Perhaps a signature that names no curve: try again with a curve key as the issuer.
        const BlkAsymKeyTag issuer = P256Issuer();
        // Cleared again so that nothing the first attempt wrote can pass for a result of the
        // second; detail has to be set after the clearing.
        std::memset(&info, 0, sizeof info);
        info.detail = KV_CERT_DETAIL_SIGNATURE;
        rc = KvCertParse(data, n, &issuer, 1, &info);
        // A failed verification is the likely outcome, since the generator point is not the key
        // that signed the input. The parts must have been located by then all the same.
        if (rc == KV_OK || rc == KV_ERR_VERIFY_FAILED) {
            ReadParts(data, size, info);
        }
        return;
    }
    if (rc != KV_OK) {
        return;
    }
    ReadParts(data, size, info);
    // The certificate checked against its own key, as a self-signed one is.
    BlkCertInfoTag again;
    std::memset(&again, 0, sizeof again);
    // The result is ignored because a certificate issued by another key rightly fails here. A
    // separate record keeps info intact for the comparison below.
    KvCertParse(data, n, &info.publicKey, 1, &again);
    uint8_t alg[4];
    uint32_t algLen = sizeof alg;
    // This reads the algorithm from the raw bytes in a call of its own, so it must succeed on a
    // certificate that already parsed and agree with the parser's answer.
    Check(KvCertGetParam(data, n, KV_CERT_PARAM_SIGN_ALG, alg, &algLen) == KV_OK);
    Check(std::memcmp(alg, &info.signAlg, sizeof alg) == 0);
}

// KvMemFree takes the address of a void pointer, which a uint8_t pointer cannot supply directly.
// Only the local copy can be changed, so the caller's pointer keeps its old value.
void FreeBlock(uint8_t* block) {
    void* p = block;
    KvMemFree(&p);
}

void ReadEnvelopes(const uint8_t* data, size_t size) {
    const auto n = static_cast<int32_t>(size);
    int32_t keyAlg = 0;
    int32_t cipher = 0;
    uint8_t* sessionKey = nullptr;
    uint8_t* priKey = nullptr;
    int32_t sessionKeyLen = 0;
    int32_t priKeyLen = 0;
    if (KvPrdaEnvelopDataDecode(data, n, &keyAlg, &cipher, &sessionKey, &sessionKeyLen, &priKey,
                                &priKeyLen) == KV_OK) {
        // The private key is carried inside the envelope, so it must be shorter than the whole
        // input.
        Check(priKey != nullptr && priKeyLen > 0 && priKeyLen < n);
        // The session key may be absent, but then pointer and length must both say so.
        Check((sessionKey == nullptr) == (sessionKeyLen == 0));
        FreeBlock(sessionKey);
        FreeBlock(priKey);
    }
    uint8_t* pubKey = nullptr;
    uint32_t cipherTextLen = 0;
    int32_t pubKeyLen = 0;
    if (KvPrdaSm2EnvelopDataDecode(data, n, &cipher, &sessionKey, &cipherTextLen, &pubKey,
                                   &pubKeyLen, &priKey, &priKeyLen) == KV_OK) {
        // A ciphertext length of 97 passes and 96 does not. The key lengths are fixed: two
        // coordinates of 32 bytes and a private key of 32.
        Check(cipherTextLen > 96 && cipherTextLen <= 512 && pubKeyLen == 64 && priKeyLen == 32);
        FreeBlock(sessionKey);
        FreeBlock(pubKey);
        FreeBlock(priKey);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input is dropped, so the readers get at least one byte.
    if (size == 0 || size > 0x10000) {
        return 0;
    }
    ParseCertificate(data, size);
    ReadEnvelopes(data, size);
    // The part readers also take whatever bytes a caller hands them.
    const auto n = static_cast<int32_t>(size);
    uint32_t usage = 0;
    // Here the whole input stands as the part, so the readers meet bytes that the parser's own
    // checks would have stopped.
    KvCertParseKeyUsage(data, n, &usage);
    SizedRead([&](uint8_t* out, uint32_t* len) { return KvCertParseSn(data, n, out, len); });
    SizedRead([&](uint8_t* out, uint32_t* len) {
        return KvCertParseDn(data, n, reinterpret_cast<char*>(out), len);
    });
    uint32_t dateLen = 0;
    // With null text buffers only the sizes are asked for, so both can share one variable whose
    // value is not used.
    KvCertParseValidity(data, n, nullptr, &dateLen, nullptr, &dateLen);
    return 0;
}
