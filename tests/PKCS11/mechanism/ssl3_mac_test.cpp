/*
 * These cases run the SSL 3.0 MAC operations and compare them with a reference built from OpenSSL
 * digests. Each run owns a key, an operation context and the call that ties them together; it is
 * initialised once, then either signs or verifies in one call or takes updates followed by a final
 * call. A finished computation releases the hash in the context, so a new computation starts from
 * a new run. Size queries and short buffers are the exception and leave the operation open.
 */
#include <gtest/gtest.h>

#include "p11/mechanism/P11Ssl3MacOps.h"
#include "mech_support.h"

namespace {

// The SSL 3.0 record MAC from its definition, with OpenSSL's hashes:
// H(secret | pad2 | H(secret | pad1 | data)), pads of 48 (MD5) or 40 (SHA-1) bytes.
Bytes ReferenceMac(const EVP_MD* md, const Bytes& secret, const Bytes& data, size_t length) {
    const size_t padLength = EVP_MD_get_size(md) == 16 ? 48 : 40;
    // With a 16-byte secret and MD5, secret and pad fill 16 + 48 = 64 bytes, one whole hash block,
    // and the data starts on a block boundary. With a 20-byte secret and SHA-1 they take 60, so
    // the data starts inside the block.
    Bytes inner = secret;
    inner.insert(inner.end(), padLength, 0x36);
    inner.insert(inner.end(), data.begin(), data.end());
    Bytes outer = secret;
    outer.insert(outer.end(), padLength, 0x5C);
    const Bytes innerDigest = OpenSslDigest(md, inner);
    outer.insert(outer.end(), innerDigest.begin(), innerDigest.end());
    Bytes mac = OpenSslDigest(md, outer);
    // Shorter MACs are the leading bytes of the outer digest. The length must not exceed the
    // digest size, or resize would pad with zeros that belong to no MAC.
    mac.resize(length);
    return mac;
}

struct Ssl3Case {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    const EVP_MD* (*md)();
    // The longest MAC the mechanism allows, which is the whole digest.
    CK_ULONG most;
};

const Ssl3Case kMacs[] = {{"SSL3 MD5", CKM_SSL3_MD5_MAC, EVP_md5, 16},
                          {"SSL3 SHA-1", CKM_SSL3_SHA1_MAC, EVP_sha1, 20}};

// The call points at this object's own context and key, and the mechanism parameter at its
// macLength, so a run has to stay where it was built for as long as it is used.
struct Ssl3Run {
    P11AttrList key;
    P11OpContext context;
    P11OpCall call;
    CK_ULONG macLength = 0;

    explicit Ssl3Run(P11AttrList k) : key(std::move(k)) {
        call.context = &context;
        call.key = &key;
    }
    // The claimed parameter size is separate from the real one, so a case can announce a wrong
    // size; 8 is the size of the CK_ULONG behind the pointer.
    P11Rc Init(CK_MECHANISM_TYPE type, CK_ULONG length, CK_ULONG parameterLength = 8) {
        macLength = length;
        return kP11Ssl3MacClass.init(call, CK_MECHANISM{type, &macLength, parameterLength},
                                     kP11OpSign);
    }
};

// Covers two hashes, three MAC lengths, four secret lengths and fourteen data lengths, 336
// combinations, each signed whole, signed in parts and verified.
TEST(P11Ssl3Mac, OnePartAndManyPartsEqualTheDefinition) {
    for (const Ssl3Case& c : kMacs) {
        // 4 is the shortest length accepted and c.most the longest; InitRefusals covers the values
        // just outside.
        for (CK_ULONG length : {CK_ULONG{4}, CK_ULONG{8}, c.most}) {
            for (size_t secretLength : {0, 16, 20, 48}) {
                const Bytes secret = Message(secretLength, 0x77);
                for (size_t dataLength : BlockEdgeLengths()) {
                    SCOPED_TRACE(::testing::Message() << c.name << " L " << length << " secret "
                                                      << secretLength << " data " << dataLength);
                    const Bytes data = Message(dataLength);
                    const Bytes expected = ReferenceMac(c.md(), secret, data, length);

                    Ssl3Run one(SecretKey(CKK_GENERIC_SECRET, secret));
                    ASSERT_EQ(P11Rc::Ok(), one.Init(c.mechanism, length));
                    Bytes mac(length);
                    CK_ULONG macLength = mac.size();
                    ASSERT_EQ(P11Rc::Ok(), kP11Ssl3MacClass.sign(one.call, data.data(), data.size(),
                                                                 mac.data(), &macLength));
                    EXPECT_EQ(expected, mac);
                    EXPECT_EQ(nullptr, one.context.digest.hash);  // released once computed

                    Ssl3Run many(SecretKey(CKK_GENERIC_SECRET, secret));
                    ASSERT_EQ(P11Rc::Ok(), many.Init(c.mechanism, length));
                    // One round of part sizes takes 216 bytes, an empty part among them, so 1000
                    // bytes need several rounds. Empty data gives no update at all. The ASSERT
                    // leaves only the lambda, not the test.
                    FeedInParts(data, [&](const uint8_t* p, size_t n) {
                        ASSERT_EQ(P11Rc::Ok(), kP11Ssl3MacClass.signUpdate(many.call, p, n));
                    });
                    ASSERT_EQ(P11Rc::Ok(),
                              kP11Ssl3MacClass.signFinal(many.call, mac.data(), &macLength));
                    EXPECT_EQ(expected, mac);

                    Ssl3Run verify(SecretKey(CKK_GENERIC_SECRET, secret));
                    ASSERT_EQ(P11Rc::Ok(), verify.Init(c.mechanism, length));
                    // Checks the reference MAC rather than the one just signed, so an error shared
                    // by signing and verifying cannot cancel out.
                    EXPECT_EQ(P11Rc::Ok(),
                              kP11Ssl3MacClass.verify(verify.call, data.data(), data.size(),
                                                      expected.data(), expected.size()));
                }
            }
        }
    }
}

TEST(P11Ssl3Mac, VerifyRefusesOtherMacs) {
    for (const Ssl3Case& c : kMacs) {
        SCOPED_TRACE(c.name);
        const Bytes secret = Message(48, 2);
        const Bytes data = Message(70);
        const Bytes mac = ReferenceMac(c.md(), secret, data, 8);
        Bytes flipped = mac;
        flipped[0] ^= 0x80;
        // Cut from the same digest as the 8-byte MAC, so its first 8 bytes are right and only the
        // length can be the reason for refusal.
        const Bytes longer = ReferenceMac(c.md(), secret, data, 9);
        const struct {
            const Bytes* signature;
            CK_RV rv;
        } cases[] = {
            {&mac, CKR_OK}, {&flipped, CKR_SIGNATURE_INVALID}, {&longer, CKR_SIGNATURE_LEN_RANGE}};
        for (const auto& v : cases) {
            Ssl3Run run(SecretKey(CKK_GENERIC_SECRET, secret));
            ASSERT_EQ(P11Rc::Ok(), run.Init(c.mechanism, 8));
            // The parts of 30 and 40 bytes make up the 70-byte message.
            ASSERT_EQ(P11Rc::Ok(), kP11Ssl3MacClass.verifyUpdate(run.call, data.data(), 30));
            ASSERT_EQ(P11Rc::Ok(), kP11Ssl3MacClass.verifyUpdate(run.call, data.data() + 30, 40));
            EXPECT_EQ(P11Rc::Ck(v.rv), kP11Ssl3MacClass.verifyFinal(run.call, v.signature->data(),
                                                                    v.signature->size()));
            // The final call ends the operation whether the MAC was accepted or refused.
            EXPECT_EQ(nullptr, run.context.digest.hash);
        }
    }
}

TEST(P11Ssl3Mac, SizeQueryAndShortBufferKeepTheOperation) {
    const Bytes secret = Message(20, 4);
    const Bytes data = Message(33);
    const Bytes expected = ReferenceMac(EVP_sha1(), secret, data, 12);

    Ssl3Run run(SecretKey(CKK_GENERIC_SECRET, secret));
    ASSERT_EQ(P11Rc::Ok(), run.Init(CKM_SSL3_SHA1_MAC, 12));
    CK_ULONG length = 0;
    ASSERT_EQ(P11Rc::Ok(),
              kP11Ssl3MacClass.sign(run.call, data.data(), data.size(), nullptr, &length));
    EXPECT_EQ(12u, length);
    Bytes mac(12);
    // One byte too few: the call fails but sets length to 12, and the retry passes that value on
    // as its capacity. The same data is given three times, so neither the query nor the failure
    // may leave it hashed into the later result.
    length = 11;
    ASSERT_EQ(P11Rc::Ck(CKR_BUFFER_TOO_SMALL),
              kP11Ssl3MacClass.sign(run.call, data.data(), data.size(), mac.data(), &length));
    EXPECT_EQ(12u, length);
    ASSERT_EQ(P11Rc::Ok(),
              kP11Ssl3MacClass.sign(run.call, data.data(), data.size(), mac.data(), &length));
    EXPECT_EQ(expected, mac);

    Ssl3Run multi(SecretKey(CKK_GENERIC_SECRET, secret));
    ASSERT_EQ(P11Rc::Ok(), multi.Init(CKM_SSL3_SHA1_MAC, 12));
    // The data goes in only once here, so the size query and the short buffer must both keep the
    // hash state for the last signFinal.
    ASSERT_EQ(P11Rc::Ok(), kP11Ssl3MacClass.signUpdate(multi.call, data.data(), data.size()));
    length = 0;
    ASSERT_EQ(P11Rc::Ok(), kP11Ssl3MacClass.signFinal(multi.call, nullptr, &length));
    length = 3;
    ASSERT_EQ(P11Rc::Ck(CKR_BUFFER_TOO_SMALL),
              kP11Ssl3MacClass.signFinal(multi.call, mac.data(), &length));
    EXPECT_EQ(12u, length);
    ASSERT_EQ(P11Rc::Ok(), kP11Ssl3MacClass.signFinal(multi.call, mac.data(), &length));
    EXPECT_EQ(expected, mac);
}

// The inner hash still covers secret and pad, here 16 + 48 = 64 bytes, so an empty message has a
// MAC of its own.
TEST(P11Ssl3Mac, FinalWithoutUpdateIsTheMacOfNothing) {
    const Bytes secret = Message(16, 8);
    Ssl3Run run(SecretKey(CKK_GENERIC_SECRET, secret));
    ASSERT_EQ(P11Rc::Ok(), run.Init(CKM_SSL3_MD5_MAC, 16));
    Bytes mac(16);
    CK_ULONG length = mac.size();
    ASSERT_EQ(P11Rc::Ok(), kP11Ssl3MacClass.signFinal(run.call, mac.data(), &length));
    EXPECT_EQ(ReferenceMac(EVP_md5(), secret, {}, 16), mac);
}

// The lengths sit just outside the limits: 21 is one over a SHA-1 digest, 17 one over an MD5
// digest, and 3 one under the minimum of 4. The key rows keep the secret and change only the class
// or the key type.
TEST(P11Ssl3Mac, InitRefusals) {
    const Bytes secret = Message(48);
    const struct {
        const char* name;
        CK_MECHANISM_TYPE mechanism;
        CK_ULONG length;
        CK_ULONG parameterLength;
        P11AttrList key;
        CK_RV rv;
    } cases[] = {
        {"SHA-1, L 21", CKM_SSL3_SHA1_MAC, 21, 8, SecretKey(CKK_GENERIC_SECRET, secret),
         CKR_MECHANISM_PARAM_INVALID},
        {"MD5, L 17", CKM_SSL3_MD5_MAC, 17, 8, SecretKey(CKK_GENERIC_SECRET, secret),
         CKR_MECHANISM_PARAM_INVALID},
        {"L 3", CKM_SSL3_MD5_MAC, 3, 8, SecretKey(CKK_GENERIC_SECRET, secret),
         CKR_MECHANISM_PARAM_INVALID},
        {"4-byte parameter", CKM_SSL3_MD5_MAC, 8, 4, SecretKey(CKK_GENERIC_SECRET, secret),
         CKR_MECHANISM_PARAM_INVALID},
        {"public key class", CKM_SSL3_SHA1_MAC, 8, 8,
         SecretKey(CKK_GENERIC_SECRET, secret, CKO_PUBLIC_KEY), CKR_KEY_TYPE_INCONSISTENT},
        {"DES3 key", CKM_SSL3_SHA1_MAC, 8, 8, SecretKey(CKK_DES3, secret),
         CKR_KEY_TYPE_INCONSISTENT},
        {"derivation mechanism", CKM_SSL3_MASTER_KEY_DERIVE, 8, 8,
         SecretKey(CKK_GENERIC_SECRET, secret), CKR_MECHANISM_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P11AttrList key;
        // The table is const and a run takes over its key, so each row's key is copied first.
        key.CopyFrom(c.key);
        Ssl3Run run(std::move(key));
        EXPECT_EQ(P11Rc::Ck(c.rv), run.Init(c.mechanism, c.length, c.parameterLength));
        // A refused init must leave no hash behind in the context.
        EXPECT_EQ(nullptr, run.context.digest.hash);
    }
    // Init always passes a pointer to macLength, so the null parameter needs a direct call. Its
    // size is the right one, which leaves the pointer as the only fault.
    Ssl3Run noParameter(SecretKey(CKK_GENERIC_SECRET, secret));
    EXPECT_EQ(P11Rc::Ck(CKR_MECHANISM_PARAM_INVALID),
              kP11Ssl3MacClass.init(noParameter.call, CK_MECHANISM{CKM_SSL3_MD5_MAC, nullptr, 8},
                                    kP11OpVerify));
}

}  // namespace
