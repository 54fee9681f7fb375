// The front end's rules: ids and sizes, DigestInfo prefixes, chaining values, caller values.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>

#include "HashTestUtil.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"

namespace {

using namespace hashtest;

// State is the size of the exported chaining value, which can exceed the digest: SHA-384 keeps 64
// bytes for a 48-byte digest. The SHA-3 and Keccak rows share a 200-byte state, and their block is
// 200 less twice the digest, as in 200 - 2 * 28 = 144. MD5_SHA1 adds up 16 and 20. CALLER_VALUE
// has no sizes of its own until a value is loaded.
TEST(HashFront, SizesOfEveryId) {
    const struct {
        KvHashAlgId id;
        uint32_t block, state, digest;
    } rows[] = {
        {KV_HASH_MD5, 64, 16, 16},          {KV_HASH_SHA1, 64, 20, 20},
        {KV_HASH_SHA256, 64, 32, 32},       {KV_HASH_SHA384, 128, 64, 48},
        {KV_HASH_SHA512, 128, 64, 64},      {KV_HASH_SM3, 64, 32, 32},
        {KV_HASH_MD5_SHA1, 64, 36, 36},     {KV_HASH_RIPEMD160, 64, 20, 20},
        {KV_HASH_SHA3_224, 144, 200, 28},   {KV_HASH_SHA3_256, 136, 200, 32},
        {KV_HASH_SHA3_384, 104, 200, 48},   {KV_HASH_SHA3_512, 72, 200, 64},
        {KV_HASH_KECCAK_224, 144, 200, 28}, {KV_HASH_KECCAK_256, 136, 200, 32},
        {KV_HASH_KECCAK_384, 104, 200, 48}, {KV_HASH_KECCAK_512, 72, 200, 64},
        {KV_HASH_CALLER_VALUE, 64, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.id);
        uint32_t block = 0, state = 0, digest = 0, id = 0;
        ASSERT_EQ(KV_OK, KvHashGetParam(r.id, &block, &state, &digest));
        EXPECT_EQ(r.block, block);
        EXPECT_EQ(r.state, state);
        EXPECT_EQ(r.digest, digest);
        BlkHashCtxTag* ctx = nullptr;
        ASSERT_EQ(KV_OK, KvHashInit(&ctx, nullptr, r.id));
        ASSERT_EQ(KV_OK, KvHashGetAlgId(ctx, &id));
        EXPECT_EQ(r.id, id);
        KvHashRelease(ctx);
    }
    // A refused id must leave the caller's pointer null, so there is no context to release.
    for (KvHashAlgId bad : {0u, 0x80000000u, 0x80000011u, 0x800000FEu, 0x00000003u}) {
        BlkHashCtxTag* ctx = nullptr;
        EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashInit(&ctx, nullptr, bad)) << bad;
        EXPECT_EQ(nullptr, ctx);
        EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashGetParam(bad, nullptr, nullptr, nullptr));
        uint8_t out[64];
        // The one-shot call returns the digest length rather than a result code, so 0 is its sign
        // of failure.
        EXPECT_EQ(0u, KvHashData(bad, "abc", 3, out));
    }
}

// The prefix is the DER that precedes the digest in a PKCS #1 signature block. OpenSSL parses
// prefix and digest together, which checks the nested lengths as well as the OID.
TEST(HashFront, DigestInfoPrefixesNameTheirHash) {
    const struct {
        KvHashAlgId id;
        int nid;
    } rows[] = {
        {KV_HASH_MD5, NID_md5},           {KV_HASH_SHA1, NID_sha1},
        {KV_HASH_SHA256, NID_sha256},     {KV_HASH_SHA384, NID_sha384},
        {KV_HASH_SHA512, NID_sha512},     {KV_HASH_SM3, NID_sm3},
        {KV_HASH_SHA3_224, NID_sha3_224}, {KV_HASH_SHA3_256, NID_sha3_256},
        {KV_HASH_SHA3_384, NID_sha3_384}, {KV_HASH_SHA3_512, NID_sha3_512},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(OBJ_nid2sn(r.nid));
        const uint32_t digest = DigestSize(r.id);
        Bytes info(64 + 32);
        const uint32_t n = KvHashGetOid(r.id, info.data());
        // A null output only asks for the length, and the answer must match the call that writes.
        ASSERT_EQ(n, KvHashGetOid(r.id, nullptr));
        ASSERT_GT(n, 0u);
        EXPECT_EQ(digest, info[n - 1]);  // the RSA code reads the digest length from here
        // The prefix and a digest must form a DigestInfo that a DER parser accepts whole.
        info.resize(n + digest, 0xAB);
        const uint8_t* p = info.data();
        X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(info.size()));
        ASSERT_NE(nullptr, sig);
        // The parser moves p past what it consumed, so p at the end of the buffer means no bytes
        // were left over.
        EXPECT_EQ(info.data() + info.size(), p);
        const X509_ALGOR* alg = nullptr;
        const ASN1_OCTET_STRING* value = nullptr;
        // The algorithm and value pointers belong to sig, so only sig is freed, after their last
        // use.
        X509_SIG_get0(sig, &alg, &value);
        const ASN1_OBJECT* obj = nullptr;
        X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
        EXPECT_EQ(r.nid, OBJ_obj2nid(obj));
        EXPECT_EQ(static_cast<int>(digest), ASN1_STRING_length(value));
        X509_SIG_free(sig);
    }
    const Bytes sm3 = {0x30, 0x30, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x81, 0x1C,
                       0xCF, 0x55, 0x01, 0x83, 0x11, 0x05, 0x00, 0x04, 0x20};
    Bytes out(18);
    // The SM3 prefix is pinned byte for byte. Its last byte, 0x20, is the 32-byte digest length
    // that the loop above checks for in each row.
    ASSERT_EQ(18u, KvHashGetOid(KV_HASH_SM3, out.data()));
    EXPECT_EQ(sm3, out);
    // Ids without a prefix, and an unknown one, return length 0.
    for (KvHashAlgId none : {KV_HASH_RIPEMD160, KV_HASH_KECCAK_256, KV_HASH_MD5_SHA1,
                             KV_HASH_CALLER_VALUE, 0x12345678u}) {
        EXPECT_EQ(0u, KvHashGetOid(none, out.data())) << std::hex << none;
    }
}

// Exports the chaining value after two whole blocks, then finishes the message twice: in the
// exporting context and in a new one loaded with the value. Both must match the digest taken in
// one run.
TEST(HashFront, MidValueRoundTripsForEveryCore) {
    for (const HashName& h : HashingIds()) {
        SCOPED_TRACE(testing::Message() << std::hex << h.id);
        uint32_t block = 0, state = 0;
        ASSERT_EQ(KV_OK, KvHashGetParam(h.id, &block, &state, nullptr));
        // Two blocks can be exported with an empty buffer, and the 37 bytes after them are less
        // than any block size here, so the finish always involves a partial block.
        const Bytes msg = Pattern(2 * block + 37, h.id);
        const Bytes whole = Digest(h.id, msg);

        BlkHashCtxTag* ctx = nullptr;
        ASSERT_EQ(KV_OK, KvHashInit(&ctx, nullptr, h.id));
        ASSERT_EQ(KV_OK, KvHashUpdate(ctx, msg.data(), 2 * block));
        // The buffer is sized by state, not digest; for SHA-384 and the sponge hashes the digest
        // size would be too small.
        Bytes mid(state);
        uint32_t count = 0;
        ASSERT_EQ(KV_OK, KvHashGetMidValue(ctx, mid.data(), &count));
        EXPECT_EQ(2 * block, count);

        // The exporting context goes on as if nothing happened.
        ASSERT_EQ(KV_OK, KvHashUpdate(ctx, msg.data() + 2 * block, 37));
        Bytes out(DigestSize(h.id));
        ASSERT_EQ(KV_OK, KvHashFinal(ctx, out.data()));
        EXPECT_EQ(whole, out);
        KvHashRelease(ctx);

        // A fresh context loaded with the value and count finishes the same hash.
        ASSERT_EQ(KV_OK, KvHashInit(&ctx, nullptr, h.id));
        ASSERT_EQ(KV_OK, KvHashSetMidValue(ctx, mid.data(), count));
        ASSERT_EQ(KV_OK, KvHashUpdate(ctx, msg.data() + 2 * block, 37));
        ASSERT_EQ(KV_OK, KvHashFinal(ctx, out.data()));
        EXPECT_EQ(whole, out);
        KvHashRelease(ctx);
    }
}

// The words are the same in some rows but their byte order is not: MD5 and RIPEMD-160 write the
// first word 0x67452301 lowest byte first, as 01234567, while SHA-1 writes it as 67452301.
TEST(HashFront, MidValueFormats) {
    // A fresh context exports the standard initial value in the digest byte order.
    const struct {
        KvHashAlgId id;
        const char* iv;
    } rows[] = {
        {KV_HASH_MD5, "0123456789abcdeffedcba9876543210"},
        {KV_HASH_SHA1, "67452301efcdab8998badcfe10325476c3d2e1f0"},
        {KV_HASH_SHA256, "6a09e667bb67ae853c6ef372a54ff53a510e527f9b05688c1f83d9ab5be0cd19"},
        {KV_HASH_SHA384,
         "cbbb9d5dc1059ed8629a292a367cd5079159015a3070dd17152fecd8f70e593967332667ffc00b31"
         "8eb44a8768581511db0c2e0d64f98fa747b5481dbefa4fa4"},
        {KV_HASH_SM3, "7380166f4914b2b9172442d7da8a0600a96f30bc163138aae38dee4db0fb0e4e"},
        {KV_HASH_RIPEMD160, "0123456789abcdeffedcba9876543210f0e1d2c3"},
    };
    for (const auto& r : rows) {
        BlkHashCtxTag* ctx = nullptr;
        ASSERT_EQ(KV_OK, KvHashInit(&ctx, nullptr, r.id));
        Bytes mid(64);
        // 99 makes sure the 0 checked below was written by the call.
        uint32_t count = 99;
        ASSERT_EQ(KV_OK, KvHashGetMidValue(ctx, mid.data(), &count));
        // The 64 bytes have room for the largest state in the table; the comparison covers half as
        // many bytes as the row has hex digits.
        mid.resize(std::strlen(r.iv) / 2);
        EXPECT_EQ(r.iv, Hex(mid)) << std::hex << r.id;
        EXPECT_EQ(0u, count);
        KvHashRelease(ctx);
    }

    // SHA3-256 started from the all-zero state given as a chaining value hashes "abc" right.
    const Bytes zero(200, 0);
    BlkHashCtxTag* ctx = nullptr;
    // No length goes with the chaining value, so the buffer must hold the full state of the chosen
    // id, 200 bytes here.
    ASSERT_EQ(KV_OK, KvHashInit(&ctx, zero.data(), KV_HASH_SHA3_256));
    ASSERT_EQ(KV_OK, KvHashUpdate(ctx, "abc", 3));
    Bytes out(32);
    ASSERT_EQ(KV_OK, KvHashFinal(ctx, out.data()));
    EXPECT_EQ("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532", Hex(out));
    KvHashRelease(ctx);
}

// After 100 bytes SM3 has processed one 64-byte block and holds 36 bytes in its buffer. The export
// covers the block alone and reports 64, so whoever resumes from it must feed those 36 bytes
// again.
TEST(HashFront, Sm3CountsWholeBlocksOnly) {
    const Bytes msg = Pattern(100);
    BlkHashCtxTag* ctx = nullptr;
    ASSERT_EQ(KV_OK, KvHashInit(&ctx, nullptr, KV_HASH_SM3));
    ASSERT_EQ(KV_OK, KvHashUpdate(ctx, msg.data(), 100));
    Bytes mid(32), first(32);
    uint32_t count = 0;
    ASSERT_EQ(KV_OK, KvHashGetMidValue(ctx, mid.data(), &count));
    EXPECT_EQ(64u, count);
    KvHashRelease(ctx);
    ASSERT_EQ(KV_OK, KvHashInit(&ctx, nullptr, KV_HASH_SM3));
    ASSERT_EQ(KV_OK, KvHashUpdate(ctx, msg.data(), 64));
    // A context given only the first block exports the same value, so the buffered bytes have no
    // part in it. The count pointer may be null.
    ASSERT_EQ(KV_OK, KvHashGetMidValue(ctx, first.data(), nullptr));
    EXPECT_EQ(first, mid);
    // Loading the count 100 stands for one whole block: the rest is fed from byte 64.
    ASSERT_EQ(KV_OK, KvHashSetMidValue(ctx, mid.data(), 100));
    ASSERT_EQ(KV_OK, KvHashUpdate(ctx, msg.data() + 64, 36));
    Bytes out(32);
    ASSERT_EQ(KV_OK, KvHashFinal(ctx, out.data()));
    EXPECT_EQ(Digest(KV_HASH_SM3, msg), out);
    KvHashRelease(ctx);
}

// With this id the context carries a finished value of the caller's instead of computing one.
// Loading and reading the value work, while feeding data and finalising are refused.
TEST(HashFront, CallerSuppliedValue) {
    BlkHashCtxTag* ctx = nullptr;
    ASSERT_EQ(KV_OK,
              KvHashInit(&ctx, reinterpret_cast<const uint8_t*>("ignored"), KV_HASH_CALLER_VALUE));
    const Bytes value = Pattern(700);
    ASSERT_EQ(KV_OK, KvHashSetMidValue(ctx, value.data(), 700));
    uint32_t block = 0, state = 0, digest = 0;
    // The context reports the loaded length as state and digest size, although KvHashGetParam
    // gives 0 for the id itself.
    ASSERT_EQ(KV_OK, KvHashGetInfo(ctx, &block, &state, &digest));
    EXPECT_EQ(64u, block);
    EXPECT_EQ(700u, state);
    EXPECT_EQ(700u, digest);

    Bytes out(700, 0xEE);
    // For this id the count goes both ways: the capacity of the buffer on entry, the length of the
    // stored value on return.
    uint32_t count = 700;
    ASSERT_EQ(KV_OK, KvHashGetMidValue(ctx, out.data(), &count));
    EXPECT_EQ(value, out);
    // A smaller capacity is cleared over its length, not written beyond it.
    Bytes small(16, 0xEE);
    // The first 16 bytes are the stated capacity and the last 4 are guard bytes that must keep
    // 0x77.
    small.resize(20, 0x77);
    count = 16;
    ASSERT_EQ(KV_OK, KvHashGetMidValue(ctx, small.data(), &count));
    // The call succeeds even when the value does not fit, so a caller has to compare the returned
    // count with its capacity to notice.
    EXPECT_EQ(700u, count);
    EXPECT_EQ(0u, KvMemCmpValue(small.data(), 0, 16));
    EXPECT_EQ(0u, KvMemCmpValue(small.data() + 16, 0x77, 4));

    const Bytes tooLong(717, 1);
    // The 700 bytes above fit in the context and 717 do not; an oversized value is refused, not
    // cut.
    EXPECT_EQ(KV_ERR_INVALID_LENGTH, KvHashSetMidValue(ctx, tooLong.data(), 717));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashUpdate(ctx, "x", 1));
    // An update of no bytes is accepted even here, where a single byte is refused.
    EXPECT_EQ(KV_OK, KvHashUpdate(ctx, "x", 0));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashFinal(ctx, out.data()));
    EXPECT_EQ(0u, KvHashData(KV_HASH_CALLER_VALUE, "abc", 3, out.data()));
    KvHashRelease(ctx);
}

// The id can be opened and queried for its sizes, but a chaining value, data, a final and both
// chaining-value calls are refused. The one-shot call reports the same by returning 0.
TEST(HashFront, Md5Sha1IsForSignaturesOnly) {
    BlkHashCtxTag* ctx = nullptr;
    const Bytes chain(36, 0);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashInit(&ctx, chain.data(), KV_HASH_MD5_SHA1));
    ASSERT_EQ(KV_OK, KvHashInit(&ctx, nullptr, KV_HASH_MD5_SHA1));
    Bytes out(64);
    uint32_t count = 0;
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashUpdate(ctx, "abc", 3));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashFinal(ctx, out.data()));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashGetMidValue(ctx, out.data(), &count));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashSetMidValue(ctx, out.data(), 0));
    EXPECT_EQ(0u, KvHashData(KV_HASH_MD5_SHA1, "abc", 3, out.data()));
    KvHashRelease(ctx);
}

// A final leaves the context ready for a new message. The second final follows with no update
// between them, so it must give the SHA-256 digest of the empty message, not that of "abc" again.
TEST(HashFront, FinalStartsOverAndNullsAreRefused) {
    BlkHashCtxTag* ctx = nullptr;
    ASSERT_EQ(KV_OK, KvHashInit(&ctx, nullptr, KV_HASH_SHA256));
    Bytes out(32);
    ASSERT_EQ(KV_OK, KvHashUpdate(ctx, "abc", 3));
    ASSERT_EQ(KV_OK, KvHashFinal(ctx, out.data()));
    ASSERT_EQ(KV_OK, KvHashFinal(ctx, out.data()));
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", Hex(out));

    // Null contexts and null required buffers give an invalid-parameter result, also on release.
    // This differs from the count pointer of KvHashGetMidValue, which may be null.
    uint32_t v = 0;
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashInit(nullptr, nullptr, KV_HASH_SHA256));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashUpdate(nullptr, "a", 1));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashUpdate(ctx, nullptr, 1));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashFinal(ctx, nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashFinal(nullptr, out.data()));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashGetAlgId(ctx, nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashGetInfo(nullptr, &v, &v, &v));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashGetMidValue(ctx, nullptr, &v));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashSetMidValue(ctx, nullptr, 0));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHashRelease(nullptr));
    // An empty message is refused by the one-shot call even with a valid pointer, whereas a
    // context hashes it.
    EXPECT_EQ(0u, KvHashData(KV_HASH_SHA256, "abc", 0, out.data()));
    EXPECT_EQ(0u, KvHashData(KV_HASH_SHA256, nullptr, 3, out.data()));
    EXPECT_EQ(0u, KvHashData(KV_HASH_SHA256, "abc", 3, nullptr));
    KvHashRelease(ctx);
}

}  // namespace
