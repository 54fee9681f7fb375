/*
 * Implements the PKCS#12, PBKDF1 and PBKDF2 derivations over the library's hash layer.
 * PKCS12_gen_key only turns the text into a BMPString and passes it to KvPkcs12DeriveBmp, which
 * hashes a diversifier block followed by salt and password blocks, and alters the latter between
 * rounds. The two PBKDF functions take the password bytes as they are. Intermediate digests sit in
 * stack buffers that are cleared before the return, and small owner classes release the contexts
 * when a function or loop pass ends.
 */
#include <cstring>

#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "crypto/pki/KvPbe.h"
#include "crypto/pki/KvPkiTree.h"

namespace {

// Largest hash block and digest the PKCS#12 derivation works with.
constexpr uint32_t kMaxBlock = 128;

// Longest password text taken: its BMP form and the rounding must stay far from overflow.
constexpr uint32_t kMaxPassword = 0x1000000;

// Owns a hash context, so that each return after KvHashInit releases it; the pointer stays null
// until out() has been filled.
class HashCtx {
public:
    ~HashCtx() {
        if (ctx_ != nullptr) {
            KvHashRelease(ctx_);
        }
    }
    BlkHashCtxTag** out() { return &ctx_; }
    BlkHashCtxTag* get() const { return ctx_; }

private:
    BlkHashCtxTag* ctx_ = nullptr;
};

// Owns the HMAC context of one PBKDF2 output block; declared inside the loop, it is released
// before the next block starts.
class HmacCtx {
public:
    ~HmacCtx() { KvHmacRelease(ctx_); }
    BlkHmacCtxTag** out() { return &ctx_; }
    BlkHmacCtxTag* get() const { return ctx_; }

private:
    BlkHmacCtxTag* ctx_ = nullptr;
};

// Next multiple of v, with 0 staying 0: for v = 64, 20 gives 64 and 65 gives 128. v must not be 0,
// and n must be small enough for the sum to stay in 32 bits.
uint32_t RoundUp(uint32_t n, uint32_t v) {
    return (n + v - 1) / v * v;
}

// dst filled with src repeated (src not empty).
void Repeat(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t dstLen) {
    for (uint32_t i = 0; i < dstLen; ++i) {
        dst[i] = src[i % srcLen];
    }
}

// block = (block + b + 1) mod 2^(8v), both big-endian numbers of v bytes.
void AddPlusOne(uint8_t* block, const uint8_t* b, uint32_t v) {
    // Starting the carry at 1 supplies the "+ 1". A byte step reaches at most 255 + 255 + 1 = 511,
    // so the carry stays 0 or 1, and the one left after the top byte is dropped, which is the
    // reduction modulo 2^(8v).
    uint32_t carry = 1;
    for (uint32_t k = v; k-- > 0;) {
        carry += static_cast<uint32_t>(block[k]) + b[k];
        block[k] = static_cast<uint8_t>(carry);
        carry >>= 8;
    }
}

// I = S || P: the salt and the BMP password, each repeated to a whole number of blocks.
uint32_t BuildI(const uint8_t* bmp, uint32_t bmpLength, const uint8_t* salt, uint32_t saltLength,
                uint32_t v, KvBlock* i) {
    const uint32_t sLen = RoundUp(saltLength, v);
    // With neither salt nor password the size is 0, and HashRound then hashes D alone.
    const uint32_t rc = i->Alloc(nullptr, sLen + RoundUp(bmpLength, v));
    if (rc != KV_OK) {
        return rc;
    }
    if (saltLength != 0) {
        Repeat(salt, saltLength, i->data(), sLen);
    }
    if (bmpLength != 0) {
        Repeat(bmp, bmpLength, i->data() + sLen, i->size() - sLen);
    }
    return KV_OK;
}

// A = H^iterations(D || I).
uint32_t HashRound(BlkHashCtxTag* ctx, const uint8_t* d, uint32_t v, const KvBlock& i,
                   int32_t iterations, uint32_t u, uint8_t* a) {
    uint32_t rc = KvHashUpdate(ctx, d, v);
    if (rc == KV_OK && i.size() != 0) {
        rc = KvHashUpdate(ctx, i.data(), i.size());
    }
    if (rc == KV_OK) {
        rc = KvHashFinal(ctx, a);
    }
    // Counts from 1 because the first hash is already done. Each pass relies on KvHashFinal
    // leaving the context ready for a new message.
    for (int32_t n = 1; rc == KV_OK && n < iterations; ++n) {
        rc = KvHashUpdate(ctx, a, u);
        if (rc == KV_OK) {
            rc = KvHashFinal(ctx, a);
        }
    }
    return rc;
}

}  // namespace

uint32_t PKCS12_gen_key(const char* password, uint32_t passwordLength, const uint8_t* salt,
                        int32_t saltLength, int32_t id, int32_t iterations, uint32_t hashId,
                        uint8_t* out, int32_t outLength) {
    if (password == nullptr) {
        passwordLength = 0;
    } else if (passwordLength == KV_PBE_TEXT_LENGTH) {
        // The scan stops one byte past the limit, so an overlong text yields a length that the
        // next check refuses.
        passwordLength = static_cast<uint32_t>(strnlen(password, kMaxPassword + 1));
    }
    if (passwordLength > kMaxPassword) {
        return KV_ERR_INVALID_PARAM;
    }
    // Every byte c becomes 00 c, then 00 00; no password gives no bytes at all.
    const uint32_t bmpLength = passwordLength == 0 ? 0 : 2 * passwordLength + 2;
    KvBlock bmp(true);
    if (bmp.Alloc(nullptr, bmpLength) != KV_OK) {
        return KV_ERR_INVALID_DATA;  // the code callers of this derivation know for it
    }
    // Only the odd positions are written; the zero bytes between them and the terminator must come
    // from Alloc without a source. "ab" has bmpLength 6 and becomes 00 61 00 62 00 00.
    for (uint32_t k = 0; k < passwordLength; ++k) {
        bmp.data()[2 * k + 1] = static_cast<uint8_t>(password[k]);
    }
    return KvPkcs12DeriveBmp(bmp.data(), bmpLength, salt, saltLength, id, iterations, hashId, out,
                             outLength);
}

uint32_t KvPkcs12DeriveBmp(const uint8_t* bmp, uint32_t bmpLength, const uint8_t* salt,
                           int32_t saltLength, int32_t id, int32_t iterations, uint32_t hashId,
                           uint8_t* out, int32_t outLength) {
    // The password bound equals the longest form PKCS12_gen_key can produce, and with the salt
    // bound it keeps the sizes in BuildI within 32 bits.
    if (saltLength < 0 || (salt == nullptr && saltLength != 0) || outLength < 0 ||
        (out == nullptr && outLength != 0) || (bmp == nullptr && bmpLength != 0) ||
        bmpLength > 2 * kMaxPassword + 2 || static_cast<uint32_t>(saltLength) > kMaxPassword) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t v = 0;
    uint32_t u = 0;
    uint32_t rc = KvHashGetParam(hashId, &v, nullptr, &u);
    if (rc != KV_OK) {
        return rc;
    }
    // The stack buffers below depend on these limits. A v of 0 would also divide by zero in
    // RoundUp, and a u of 0 would never reduce remaining.
    if (v == 0 || v > kMaxBlock || u == 0 || u > KV_HASH_MAX_DIGEST) {
        return KV_ERR_NOT_SUPPORTED;
    }
    KvBlock i(true);
    rc = BuildI(bmp, bmpLength, salt, static_cast<uint32_t>(saltLength), v, &i);
    HashCtx ctx;
    if (rc == KV_OK) {
        rc = KvHashInit(ctx.out(), nullptr, hashId);
    }
    uint8_t d[kMaxBlock];
    // D is the id byte repeated over one hash block, which makes key, IV and MAC outputs differ
    // for the same password and salt.
    std::memset(d, id, v);
    uint8_t a[KV_HASH_MAX_DIGEST];
    uint8_t b[kMaxBlock];
    auto remaining = static_cast<uint32_t>(outLength);
    while (rc == KV_OK && remaining != 0) {
        rc = HashRound(ctx.get(), d, v, i, iterations, u, a);
        if (rc != KV_OK) {
            break;
        }
        // Each round yields up to u bytes: 24 bytes from a 20-byte digest take 20 from the first
        // round and 4 from the second.
        const uint32_t n = remaining < u ? remaining : u;
        std::memcpy(out, a, n);
        out += n;
        remaining -= n;
        if (remaining != 0) {
            Repeat(a, u, b, v);
            for (uint32_t k = 0; k < i.size(); k += v) {
                AddPlusOne(i.data() + k, b, v);
            }
        }
    }
    KvMemSafeClear(a, sizeof a);
    KvMemSafeClear(b, sizeof b);
    return rc;
}

uint32_t KvPbkdf1(uint32_t hashId, const uint8_t* password, uint32_t passwordLength,
                  const uint8_t* salt, uint32_t saltLength, int32_t iterations, uint8_t* out,
                  uint32_t outLength) {
    uint32_t digest = 0;
    uint32_t rc = KvHashGetParam(hashId, nullptr, nullptr, &digest);
    if (rc != KV_OK) {
        return rc;
    }
    // There is no second block to draw on, so a request longer than one digest is refused instead
    // of being cut short.
    if ((password == nullptr && passwordLength != 0) || (salt == nullptr && saltLength != 0) ||
        out == nullptr || outLength > digest || digest > KV_HASH_MAX_DIGEST) {
        return KV_ERR_INVALID_PARAM;
    }
    HashCtx ctx;
    uint8_t t[KV_HASH_MAX_DIGEST];
    rc = KvHashInit(ctx.out(), nullptr, hashId);
    if (rc == KV_OK && passwordLength != 0) {
        rc = KvHashUpdate(ctx.get(), password, passwordLength);
    }
    if (rc == KV_OK && saltLength != 0) {
        rc = KvHashUpdate(ctx.get(), salt, saltLength);
    }
    if (rc == KV_OK) {
        rc = KvHashFinal(ctx.get(), t);
    }
    for (int32_t n = 1; rc == KV_OK && n < iterations; ++n) {
        rc = KvHashUpdate(ctx.get(), t, digest);
        if (rc == KV_OK) {
            rc = KvHashFinal(ctx.get(), t);
        }
    }
    // out is written only after all iterations succeeded.
    if (rc == KV_OK) {
        std::memcpy(out, t, outLength);
    }
    KvMemSafeClear(t, sizeof t);
    return rc;
}

uint32_t KvPbkdf2(uint32_t hashId, const uint8_t* password, uint32_t passwordLength,
                  const uint8_t* salt, uint32_t saltLength, int32_t iterations, uint8_t* out,
                  uint32_t outLength) {
    if ((salt == nullptr && saltLength != 0) || (out == nullptr && outLength != 0) ||
        passwordLength > kMaxPassword || saltLength > kMaxPassword) {
        return KV_ERR_INVALID_PARAM;
    }
    // The HMAC layer wants a key pointer even for an empty key.
    static const uint8_t kEmpty = 0;
    const uint8_t* key = password == nullptr ? &kEmpty : password;
    const auto keyLen = static_cast<int32_t>(password == nullptr ? 0 : passwordLength);
    uint8_t u[KV_HASH_MAX_DIGEST];
    uint8_t t[KV_HASH_MAX_DIGEST];
    uint32_t rc = KV_OK;
    // Block numbers start at 1 and enter the HMAC as four big-endian bytes after the salt. A
    // request for 0 bytes skips the loop and returns KV_OK.
    for (uint32_t index = 1; rc == KV_OK && outLength != 0; ++index) {
        HmacCtx ctx;
        const uint8_t counter[4] = {static_cast<uint8_t>(index >> 24),
                                    static_cast<uint8_t>(index >> 16),
                                    static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
        // Goes in as the room in u and is used afterwards as the digest length.
        uint32_t h = sizeof u;
        rc = KvHmacInit(hashId, nullptr, key, keyLen, ctx.out());
        if (rc == KV_OK && saltLength != 0) {
            rc = KvHmacUpdate(ctx.get(), salt, static_cast<int32_t>(saltLength));
        }
        if (rc == KV_OK) {
            rc = KvHmacOperation(ctx.get(), counter, sizeof counter, u, &h);
        }
        std::memcpy(t, u, sizeof t);
        // t starts as U1 and gathers the XOR of the later U values, each the HMAC of the one
        // before, computed in place in u.
        for (int32_t n = 1; rc == KV_OK && n < iterations; ++n) {
            uint32_t len = sizeof u;
            rc = KvHmac(static_cast<int32_t>(hashId), key, keyLen, u, static_cast<int32_t>(h), u,
                        &len);
            KvMemXor(u, t, h);
        }
        if (rc == KV_OK) {
            // The last block may be cut: 48 bytes from a 32-byte digest take 32 from T1 and 16
            // from T2.
            const uint32_t n = outLength < h ? outLength : h;
            std::memcpy(out, t, n);
            out += n;
            outLength -= n;
        }
    }
    KvMemSafeClear(u, sizeof u);
    KvMemSafeClear(t, sizeof t);
    return rc;
}
