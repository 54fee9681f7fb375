/*
 * Stretches a shared secret to the requested length by hashing it with a running counter. The
 * exported function checks pointers and lengths first, while Kdf goes straight to the same
 * derivation without shared information.
 */
#include "gm/sm2/kdf.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "gm/hash/digester.h"

namespace {

constexpr uint32_t kKdfFailed = 0xFFFFFFFF;
constexpr uint32_t kMaxLength = 1u << 30;
constexpr size_t kBlock = 32;

bool Derive(const uint8_t* z, size_t zLen, const uint8_t* info, size_t infoLen, uint8_t* out,
            size_t outLen) {
    gm::Digester sm3("SM3");
    uint8_t block[kBlock];
    bool ok = true;
    // For outLen = 40, ct = 1 yields 32 bytes and ct = 2 the last 8. A zero length hashes nothing
    // and succeeds.
    for (uint32_t ct = 1; outLen > 0; ++ct) {
        const uint8_t counter[4] = {static_cast<uint8_t>(ct >> 24), static_cast<uint8_t>(ct >> 16),
                                    static_cast<uint8_t>(ct >> 8), static_cast<uint8_t>(ct)};
        if (!sm3.Digest({{z, zLen}, {counter, sizeof counter}, {info, infoLen}}, block)) {
            // Blocks already written stay in out, so the caller must not use it after a failure.
            ok = false;
            break;
        }
        const size_t take = std::min(outLen, kBlock);
        std::copy(block, block + take, out);
        out += take;
        outLen -= take;
    }
    // The last block may hold key bytes beyond those handed out, so it is wiped on success and
    // failure alike.
    OPENSSL_cleanse(block, sizeof block);
    sm3.Reset();
    return ok;
}

}  // namespace

DRAV_EXPORT uint32_t ECDH_KDF_X9_62_COMPUTE(uint8_t* out, uint32_t outLen, const uint8_t* z,
                                            uint32_t zLen, const uint8_t* sharedInfo,
                                            uint32_t sharedInfoLen) {
    // The limit of 2^30 bytes means at most 2^25 blocks, so the 32-bit counter cannot wrap.
    if (outLen > kMaxLength || zLen > kMaxLength || sharedInfoLen > kMaxLength ||
        (out == nullptr && outLen != 0) || (z == nullptr && zLen != 0) ||
        (sharedInfo == nullptr && sharedInfoLen != 0)) {
        return kKdfFailed;
    }
    return Derive(z, zLen, sharedInfo, sharedInfoLen, out, outLen) ? 0 : kKdfFailed;
}

namespace gm::sm2 {

bool Kdf(const uint8_t* z, size_t zLen, uint8_t* out, size_t outLen) {
    return Derive(z, zLen, nullptr, 0, out, outLen);
}

}  // namespace gm::sm2
