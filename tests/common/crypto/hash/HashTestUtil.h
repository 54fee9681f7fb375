/*
 * Runs messages through the library's hash contexts or through OpenSSL and hands the digests back
 * as byte vectors, which the tests compare directly or as lowercase hex. DigestPieces does the
 * main work, from opening a context to releasing it, and Digest is the same path without cuts.
 * Repeatable input comes from Pattern, and loops over algorithms take their ids from HashingIds.
 * Failures inside the helpers are recorded without stopping them, so a value comes back even then.
 */
#pragma once
// Helpers shared by the hash tests.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/hash/KvHash.h"

namespace hashtest {

using Bytes = std::vector<uint8_t>;

inline std::string Hex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

inline std::string Hex(const Bytes& b) {
    return Hex(b.data(), b.size());
}

inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A linear congruential generator modulo 2^32. Bits 16 to 23 are used because the lowest bits of
// such a generator repeat quickly. The same seed gives the same bytes, and a shorter pattern is a
// prefix of a longer one.
inline Bytes Pattern(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

inline uint32_t DigestSize(KvHashAlgId id) {
    uint32_t digest = 0;
    EXPECT_EQ(0u, KvHashGetParam(id, nullptr, nullptr, &digest));
    return digest;
}

inline uint32_t BlockSize(KvHashAlgId id) {
    uint32_t block = 0;
    EXPECT_EQ(0u, KvHashGetParam(id, &block, nullptr, nullptr));
    return block;
}

// Digest through a context fed in the given pieces (the empty message too).
inline Bytes DigestPieces(KvHashAlgId id, const Bytes& msg, const std::vector<size_t>& cuts) {
    BlkHashCtxTag* ctx = nullptr;
    EXPECT_EQ(0u, KvHashInit(&ctx, nullptr, id));
    // Empty pieces are fed too, through a valid pointer as the front end requires.
    static const uint8_t kNothing = 0;
    const uint8_t* base = msg.empty() ? &kNothing : msg.data();
    size_t from = 0;
    // Cuts are offsets into the message, not lengths. They must not decrease or pass its end, or
    // the unsigned subtraction wraps. For 10 bytes, cuts {3, 3} feed pieces of 3, 0 and 7.
    for (size_t cut : cuts) {
        EXPECT_EQ(0u, KvHashUpdate(ctx, base + from, static_cast<uint32_t>(cut - from)));
        from = cut;
    }
    EXPECT_EQ(0u, KvHashUpdate(ctx, base + from, static_cast<uint32_t>(msg.size() - from)));
    Bytes out(DigestSize(id));
    EXPECT_EQ(0u, KvHashFinal(ctx, out.data()));
    KvHashRelease(ctx);
    return out;
}

inline Bytes Digest(KvHashAlgId id, const Bytes& msg) {
    return DigestPieces(id, msg, {});
}

// Every id that hashes, with the name of OpenSSL's equivalent (null for Keccak).
struct HashName {
    KvHashAlgId id;
    const char* evp;
};

// MD5_SHA1 and CALLER_VALUE are left out because their contexts refuse message data.
inline const std::vector<HashName>& HashingIds() {
    static const std::vector<HashName> ids = {
        {KV_HASH_MD5, "MD5"},
        {KV_HASH_SHA1, "SHA1"},
        {KV_HASH_SHA256, "SHA256"},
        {KV_HASH_SHA384, "SHA384"},
        {KV_HASH_SHA512, "SHA512"},
        {KV_HASH_SM3, "SM3"},
        {KV_HASH_RIPEMD160, "RIPEMD160"},
        {KV_HASH_SHA3_224, "SHA3-224"},
        {KV_HASH_SHA3_256, "SHA3-256"},
        {KV_HASH_SHA3_384, "SHA3-384"},
        {KV_HASH_SHA3_512, "SHA3-512"},
        {KV_HASH_KECCAK_224, nullptr},
        {KV_HASH_KECCAK_256, nullptr},
        {KV_HASH_KECCAK_384, nullptr},
        {KV_HASH_KECCAK_512, nullptr},
    };
    return ids;
}

inline Bytes EvpDigest(const char* name, const Bytes& msg) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EXPECT_NE(nullptr, md) << name;
    // The buffer has room for the largest digest and is cut to the reported length below.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EXPECT_EQ(1, EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr));
    EVP_MD_free(md);
    out.resize(len);
    return out;
}

}  // namespace hashtest
