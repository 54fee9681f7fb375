// PKCS#1 v2 PSS encoding and verification with MGF1 (RFC 8017, 9.1 and B.2.1).
#include <cstring>
#include <vector>

#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "crypto/rand/KvRandPool.h"
#include "crypto/asym/KvRsa.h"

namespace {

// Encodes a message hash into the padded block that an RSA private-key operation would sign, and
// checks such a block against a message. Both directions first derive the same geometry from the
// modulus, hash and salt settings, so signer and verifier must pass equal values. The encoder
// draws a random salt, hashes it with the message digest into H, and masks the data block with a
// stream generated from H. The verifier regenerates that stream from the received H, strips it,
// recovers the salt and recomputes H. The modular exponentiation is not done here.
constexpr uint32_t kMaxDigest = 64;

// Zero means that the hash cannot be used; callers turn it into KV_ERR_INVALID_PARAM. The upper
// limit matters because digests are written into stack arrays of kMaxDigest bytes.
uint32_t DigestSize(uint32_t hashId) {
    uint32_t digest = 0;
    if (KvHashGetParam(hashId, nullptr, nullptr, &digest) != KV_OK || digest > kMaxDigest ||
        hashId == KV_HASH_MD5_SHA1) {
        return 0;
    }
    return digest;
}

// Bits of the modulus given as k big-endian bytes.
uint32_t ModBits(const uint8_t* n, uint32_t k) {
    // Leading zero bytes are skipped and an all-zero modulus gives 0. For the bytes 01 00, k is 2,
    // the first byte has 1 significant bit, and the result is (2 - 0 - 1) * 8 + 1 = 9.
    for (uint32_t i = 0; i < k; ++i) {
        if (n[i] != 0) {
            uint32_t bits = 8;
            while ((n[i] & (1u << (bits - 1))) == 0) {
                --bits;
            }
            return (k - i - 1) * 8 + bits;
        }
    }
    return 0;
}

// The encoding's geometry: emLen, the offset of the encoded message in the k-byte block and
// the mask of the first byte.
struct PssLayout {
    uint32_t emLen;
    uint32_t offset;
    uint8_t topMask;
    uint32_t hLen;
    uint32_t sLen;
};

uint32_t Layout(const uint8_t* n, uint32_t k, uint32_t hashId, int32_t mgf, int32_t saltLen,
                PssLayout* l) {
    if (n == nullptr || k == 0 || k > KV_RSA_MAX_MOD_LEN || mgf != KV_PSS_MGF1) {
        return KV_ERR_INVALID_PARAM;
    }
    l->hLen = DigestSize(hashId);
    const uint32_t modBits = ModBits(n, k);
    // Fewer than 2 bits are refused before modBits - 1 is used below, where a 0 would wrap around.
    if (l->hLen == 0 || modBits < 2) {
        return KV_ERR_INVALID_PARAM;
    }
    // The encoded message has one bit less than the modulus. With 2048 bits in 256 bytes, msBits
    // is 7, offset 0 and topMask 0x7F. With 2041 bits in 256 bytes, msBits is 0, so the first byte
    // stays zero, emLen is 255 and topMask 0xFF.
    const uint32_t msBits = (modBits - 1) % 8;
    l->offset = msBits == 0 ? 1 : 0;
    l->emLen = k - l->offset;
    l->topMask = msBits == 0 ? 0xFF : static_cast<uint8_t>(0xFF >> (8 - msBits));
    // Signed 64-bit arithmetic lets a key too small for the hash show up as a negative length
    // instead of wrapping.
    int64_t s = saltLen;
    if (saltLen == KV_PSS_SALT_HASH_LEN) {
        s = l->hLen;
    } else if (saltLen == KV_PSS_SALT_MAX) {
        s = static_cast<int64_t>(l->emLen) - l->hLen - 2;
    }
    // Passing this test guarantees that dbLen - sLen - 1 is not negative, which both callers rely
    // on when they index the 01 byte.
    if (s < 0 || static_cast<int64_t>(l->emLen) < s + l->hLen + 2) {
        return KV_ERR_INVALID_PARAM;
    }
    l->sLen = static_cast<uint32_t>(s);
    return KV_OK;
}

// H = hash(8 zero bytes || mHash || salt).
bool PssHash(uint32_t hashId, const uint8_t* mHash, uint32_t hLen, const uint8_t* salt,
             uint32_t sLen, uint8_t* h) {
    // The zero fill supplies the 8 leading bytes, so only the digest and salt are copied in.
    std::vector<uint8_t> m(8 + hLen + sLen, 0);
    std::memcpy(m.data() + 8, mHash, hLen);
    if (sLen != 0) {
        std::memcpy(m.data() + 8 + hLen, salt, sLen);
    }
    return KvHashData(hashId, m.data(), static_cast<uint32_t>(m.size()), h) == hLen;
}

}  // namespace

uint32_t PKCS1_MGF1(uint32_t hashId, const uint8_t* seed, int32_t seedLen, uint8_t* output,
                    uint32_t maskLen) {
    const uint32_t hLen = DigestSize(hashId);
    if (seed == nullptr || seedLen < 0 || output == nullptr || hLen == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    // The last four bytes hold the block counter, rewritten big-endian for each round while the
    // seed stays in place.
    std::vector<uint8_t> in(static_cast<uint32_t>(seedLen) + 4);
    if (seedLen != 0) {
        std::memcpy(in.data(), seed, static_cast<uint32_t>(seedLen));
    }
    uint8_t digest[kMaxDigest];
    for (uint32_t done = 0, counter = 0; done < maskLen; ++counter) {
        for (int i = 0; i < 4; ++i) {
            in[seedLen + i] = static_cast<uint8_t>(counter >> (24 - 8 * i));
        }
        if (KvHashData(hashId, in.data(), static_cast<uint32_t>(in.size()), digest) != hLen) {
            return KV_ERR_INVALID_PARAM;
        }
        // The last block is cut to fit: a 223-byte mask from a 32-byte hash takes six full blocks
        // and 31 bytes of the seventh.
        const uint32_t take = maskLen - done < hLen ? maskLen - done : hLen;
        std::memcpy(output + done, digest, take);
        done += take;
    }
    return KV_OK;
}

uint32_t KvRsaPadding_PKCS1_PSS(const uint8_t* n, uint32_t k, uint32_t hashId, int32_t mgf,
                                int32_t saltLen, const uint8_t* msg, int32_t len, uint8_t* output) {
    PssLayout l;
    uint32_t rc = Layout(n, k, hashId, mgf, saltLen, &l);
    if (rc != KV_OK) {
        return rc;
    }
    if (msg == nullptr || len < 0 || output == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // Clearing the whole block also sets the leading byte that lies outside the encoded message
    // when offset is 1.
    std::memset(output, 0, k);
    uint8_t mHash[kMaxDigest];
    std::vector<uint8_t> salt(l.sLen);
    if (l.sLen != 0 && tinyRandBytesEx(salt.data(), l.sLen) != KV_OK) {
        return KV_ERR_RANDOM;
    }
    uint8_t* em = output + l.offset;
    // With emLen 256 and a 32-byte hash, dbLen is 223: H fills bytes 223 to 254 and the trailer is
    // byte 255.
    const uint32_t dbLen = l.emLen - l.hLen - 1;
    uint8_t* h = em + dbLen;
    if (KvHashData(hashId, msg, static_cast<uint32_t>(len), mHash) != l.hLen ||
        !PssHash(hashId, mHash, l.hLen, salt.data(), l.sLen, h)) {
        return KV_ERR_INVALID_PARAM;
    }
    // DB = PS || 01 || salt, masked with MGF1(H).
    rc = PKCS1_MGF1(hashId, h, static_cast<int32_t>(l.hLen), em, dbLen);
    if (rc != KV_OK) {
        return rc;
    }
    // The mask already sits in em, and the padding is zero, so XORing just the 01 byte and the
    // salt completes the masked block.
    em[dbLen - l.sLen - 1] ^= 0x01;
    for (uint32_t i = 0; i < l.sLen; ++i) {
        em[dbLen - l.sLen + i] ^= salt[i];
    }
    // Dropping the top bits keeps the encoded number below the modulus.
    em[0] &= l.topMask;
    em[l.emLen - 1] = 0xBC;
    return KV_OK;
}

uint32_t KvRsaVerify_PKCS1_PSS(const uint8_t* n, uint32_t k, uint32_t hashId, int32_t mgf,
                               int32_t saltLen, const uint8_t* msg, int32_t len,
                               const uint8_t* encoded) {
    PssLayout l;
    uint32_t rc = Layout(n, k, hashId, mgf, saltLen, &l);
    if (rc != KV_OK) {
        return rc;
    }
    if (msg == nullptr || len < 0 || encoded == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint8_t* em = encoded + l.offset;
    // These fixed bits can be checked before any hashing; a mismatch is a failed verification, not
    // a parameter error.
    if ((l.offset == 1 && encoded[0] != 0) || (em[0] & ~l.topMask) != 0 ||
        em[l.emLen - 1] != 0xBC) {
        return KV_ERR_VERIFY_FAILED;
    }
    const uint32_t dbLen = l.emLen - l.hLen - 1;
    const uint8_t* h = em + dbLen;
    std::vector<uint8_t> db(dbLen);
    rc = PKCS1_MGF1(hashId, h, static_cast<int32_t>(l.hLen), db.data(), dbLen);
    if (rc != KV_OK) {
        return rc;
    }
    for (uint32_t i = 0; i < dbLen; ++i) {
        db[i] ^= em[i];
    }
    // The encoder cleared these bits after masking, so here they hold leftover mask bits that
    // would upset the zero check.
    db[0] &= l.topMask;
    // Zero bytes, then 01, then exactly the salt.
    const uint32_t one = dbLen - l.sLen - 1;
    // The salt length is taken from the caller's setting, not searched for. With dbLen 223 and a
    // 32-byte salt, bytes 0 to 189 must be zero and byte 190 must be 01.
    for (uint32_t i = 0; i < one; ++i) {
        if (db[i] != 0) {
            return KV_ERR_VERIFY_FAILED;
        }
    }
    if (db[one] != 0x01) {
        return KV_ERR_VERIFY_FAILED;
    }
    uint8_t mHash[kMaxDigest], h2[kMaxDigest];
    if (KvHashData(hashId, msg, static_cast<uint32_t>(len), mHash) != l.hLen ||
        !PssHash(hashId, mHash, l.hLen, db.data() + one + 1, l.sLen, h2)) {
        return KV_ERR_INVALID_PARAM;
    }
    return std::memcmp(h, h2, l.hLen) == 0 ? KV_OK : KV_ERR_VERIFY_FAILED;
}
