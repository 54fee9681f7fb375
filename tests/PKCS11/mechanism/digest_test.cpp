/*
 * Checks the digest functions reached through kP11DigestClass against OpenSSL's digests of the
 * same data. Each operation lives in a P11OpContext: Init selects the algorithm, then either
 * digest takes the whole input or update and final take it in parts. The tests call the class
 * directly, without a session, and cover size queries, short buffers, empty input, refused
 * mechanisms and calls made before Init.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "p11/mechanism/P11DigestOps.h"
#include "mech_support.h"

namespace {

// md is a pointer to the OpenSSL getter, not its result, so the table needs no OpenSSL call when
// it is initialised.
struct DigestCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    const EVP_MD* (*md)();
};

const DigestCase kDigests[] = {
    {"MD5", CKM_MD5, EVP_md5},           {"SHA-1", CKM_SHA_1, EVP_sha1},
    {"SHA-256", CKM_SHA256, EVP_sha256}, {"SHA-384", CKM_SHA384, EVP_sha384},
    {"SHA-512", CKM_SHA512, EVP_sha512}, {"SM3", 0x10005, EVP_sm3},
};

// Starts a digest without a mechanism parameter.
P11Rc Init(P11OpContext* ctx, CK_MECHANISM_TYPE type) {
    CK_MECHANISM mechanism{type, nullptr, 0};
    return kP11DigestClass.init(ctx, mechanism);
}

TEST(P11Digest, OnePartAndManyPartsEqualOpenSsl) {
    for (const DigestCase& c : kDigests) {
        for (size_t length : BlockEdgeLengths()) {
            SCOPED_TRACE(::testing::Message() << c.name << " length " << length);
            const Bytes data = Message(length);
            const Bytes expected = OpenSslDigest(c.md(), data);

            P11OpContext one;
            ASSERT_EQ(P11Rc::Ok(), Init(&one, c.mechanism));
            // The buffer has exactly the digest's length, which shows that no spare room is
            // demanded.
            Bytes out(expected.size());
            CK_ULONG outLength = out.size();
            ASSERT_EQ(P11Rc::Ok(), kP11DigestClass.digest(&one, data.data(), data.size(),
                                                          out.data(), &outLength));
            EXPECT_EQ(expected.size(), outLength);
            EXPECT_EQ(expected, out);

            P11OpContext many;
            ASSERT_EQ(P11Rc::Ok(), Init(&many, c.mechanism));
            FeedInParts(data, [&](const uint8_t* p, size_t n) {
                // An ASSERT in a lambda leaves only the lambda. After a failure the later parts
                // are still fed in and the test goes on, but it is marked as failed.
                ASSERT_EQ(P11Rc::Ok(), kP11DigestClass.update(&many, p, n));
            });
            Bytes final(expected.size());
            outLength = final.size();
            ASSERT_EQ(P11Rc::Ok(), kP11DigestClass.final(&many, final.data(), &outLength));
            EXPECT_EQ(expected, final);
        }
    }
}

// A length query or a short buffer answers the length and consumes nothing: the call that
// follows with room gives the digest of the same input.
TEST(P11Digest, SizeQueryAndShortBufferKeepTheOperation) {
    for (const DigestCase& c : kDigests) {
        SCOPED_TRACE(c.name);
        const Bytes data = Message(100);
        const Bytes expected = OpenSslDigest(c.md(), data);

        P11OpContext ctx;
        ASSERT_EQ(P11Rc::Ok(), Init(&ctx, c.mechanism));
        CK_ULONG length = 0;
        ASSERT_EQ(P11Rc::Ok(),
                  kP11DigestClass.digest(&ctx, data.data(), data.size(), nullptr, &length));
        EXPECT_EQ(expected.size(), length);
        Bytes out(expected.size());
        // One byte short of the digest, such as 31 for SHA-256.
        length = out.size() - 1;
        ASSERT_EQ(P11Rc::Ck(CKR_BUFFER_TOO_SMALL),
                  kP11DigestClass.digest(&ctx, data.data(), data.size(), out.data(), &length));
        EXPECT_EQ(expected.size(), length);
        ASSERT_EQ(P11Rc::Ok(),
                  kP11DigestClass.digest(&ctx, data.data(), data.size(), out.data(), &length));
        EXPECT_EQ(expected, out);

        // The same rules for the multi-part path, where the input is already absorbed: neither the
        // query nor the short buffer may finish the hash, or the last final call would give
        // another digest.
        P11OpContext multi;
        ASSERT_EQ(P11Rc::Ok(), Init(&multi, c.mechanism));
        ASSERT_EQ(P11Rc::Ok(), kP11DigestClass.update(&multi, data.data(), data.size()));
        length = 0;
        ASSERT_EQ(P11Rc::Ok(), kP11DigestClass.final(&multi, nullptr, &length));
        EXPECT_EQ(expected.size(), length);
        length = 1;
        ASSERT_EQ(P11Rc::Ck(CKR_BUFFER_TOO_SMALL),
                  kP11DigestClass.final(&multi, out.data(), &length));
        EXPECT_EQ(expected.size(), length);
        ASSERT_EQ(P11Rc::Ok(), kP11DigestClass.final(&multi, out.data(), &length));
        EXPECT_EQ(expected, out);
        EXPECT_EQ(P11Rc::Ck(CKR_ARGUMENTS_BAD), kP11DigestClass.final(&multi, out.data(), nullptr));
    }
}

TEST(P11Digest, EmptyInputMayComeWithoutABuffer) {
    P11OpContext ctx;
    ASSERT_EQ(P11Rc::Ok(), Init(&ctx, CKM_SHA256));
    Bytes out(32);
    CK_ULONG length = out.size();
    // An empty update is accepted and changes nothing, so the digest below is still that of the
    // empty message.
    ASSERT_EQ(P11Rc::Ok(), kP11DigestClass.update(&ctx, nullptr, 0));
    ASSERT_EQ(P11Rc::Ok(), kP11DigestClass.digest(&ctx, nullptr, 0, out.data(), &length));
    EXPECT_EQ(OpenSslDigest(EVP_sha256(), {}), out);
    // A null pointer passes only together with length 0.
    EXPECT_EQ(P11Rc::Ck(CKR_ARGUMENTS_BAD), kP11DigestClass.update(&ctx, nullptr, 5));
}

TEST(P11Digest, MechanismsWithoutADigestAreRefusedAtInit) {
    const CK_MECHANISM_TYPE refused[] = {CKM_MD2, CKM_SHA_1_HMAC, CKM_SHA224, 0, 0x10006};
    for (CK_MECHANISM_TYPE type : refused) {
        SCOPED_TRACE(type);
        P11OpContext ctx;
        EXPECT_EQ(P11Rc::Ck(CKR_MECHANISM_INVALID), Init(&ctx, type));
        // A refused Init must leave no hash state behind in the context.
        EXPECT_EQ(nullptr, ctx.digest.hash);
    }
}

TEST(P11Digest, CallsWithoutInitAreRefused) {
    // The context is never initialised, so both calls have to notice that by themselves, although
    // their buffers and lengths are valid.
    P11OpContext ctx;
    Bytes out(64);
    CK_ULONG length = out.size();
    EXPECT_EQ(P11Rc::Ck(CKR_OPERATION_NOT_INITIALIZED),
              kP11DigestClass.update(&ctx, out.data(), 1));
    EXPECT_EQ(P11Rc::Ck(CKR_OPERATION_NOT_INITIALIZED),
              kP11DigestClass.final(&ctx, out.data(), &length));
}

}  // namespace
