/*
 * Checks the HMAC functions reached through kP11HmacClass against OpenSSL's HMAC. HmacRun bundles
 * a key, an operation context and the call record that points to both; after its Init a test signs
 * or verifies in one call or in parts. The context keeps the HMAC state between those calls.
 * Besides matching results, the tests cover wrong signatures, short buffers, keys and mechanisms
 * refused at Init, and the clearing of a context in the middle of an operation.
 */
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include "p11/mechanism/P11HmacOps.h"
#include "mech_support.h"

namespace {

// One supported HMAC with the OpenSSL digest getter that the reference computation needs. The key
// comes from the test, since its length varies independently of the algorithm.
struct HmacCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    const EVP_MD* (*md)();
};

const HmacCase kHmacs[] = {{"HMAC-MD5", CKM_MD5_HMAC, EVP_md5},
                           {"HMAC-SHA-1", CKM_SHA_1_HMAC, EVP_sha1}};

Bytes OpenSslHmac(const EVP_MD* md, const Bytes& key, const Bytes& data) {
    // OpenSSL refuses null pointers even for empty keys and messages.
    static const uint8_t kNothing = 0;
    // The buffer is large enough for any OpenSSL digest and is cut to the reported length
    // afterwards: 16 bytes for MD5, 20 for SHA-1. If HMAC fails, the EXPECT records it.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    const bool ok =
        HMAC(md, key.empty() ? &kNothing : key.data(), static_cast<int>(key.size()),
             data.empty() ? &kNothing : data.data(), data.size(), out.data(), &n) != nullptr;
    EXPECT_TRUE(ok);
    out.resize(n);
    return out;
}

// A sign or verify context with its key, as the dispatch hands it to the class.
struct HmacRun {
    P11AttrList key;
    P11OpContext context;
    P11OpCall call;

    // call holds the addresses of this object's own members. A run must therefore stay where it
    // was built: the call record in a copied or moved one would still point into the source
    // object.
    explicit HmacRun(P11AttrList k) : key(std::move(k)) {
        call.context = &context;
        call.key = &key;
    }
    // The kind is kP11OpSign for the verifying tests as well; the same prepared state serves both
    // the sign and the verify functions.
    P11Rc Init(CK_MECHANISM_TYPE type, void* parameter = nullptr, CK_ULONG length = 0) {
        return kP11HmacClass.init(call, CK_MECHANISM{type, parameter, length}, kP11OpSign);
    }
};

TEST(P11Hmac, OnePartAndManyPartsEqualOpenSsl) {
    for (const HmacCase& c : kHmacs) {
        // MD5 and SHA-1 both work on 64-byte blocks. HMAC fills keys up to 64 bytes with zeros and
        // hashes longer ones first, so 64 and 65 sit on either side of that switch, and 0 tests
        // the empty key.
        for (size_t keyLength : {0, 1, 16, 64, 65, 200}) {
            const Bytes secret = Message(keyLength, 0x5A);
            for (size_t length : BlockEdgeLengths()) {
                SCOPED_TRACE(::testing::Message()
                             << c.name << " key " << keyLength << " data " << length);
                const Bytes data = Message(length);
                const Bytes expected = OpenSslHmac(c.md(), secret, data);

                HmacRun one(SecretKey(CKK_GENERIC_SECRET, secret));
                ASSERT_EQ(P11Rc::Ok(), one.Init(c.mechanism));
                Bytes mac(expected.size());
                CK_ULONG macLength = mac.size();
                ASSERT_EQ(P11Rc::Ok(), kP11HmacClass.sign(one.call, data.data(), data.size(),
                                                          mac.data(), &macLength));
                EXPECT_EQ(expected, mac);

                HmacRun many(SecretKey(CKK_GENERIC_SECRET, secret));
                ASSERT_EQ(P11Rc::Ok(), many.Init(c.mechanism));
                FeedInParts(data, [&](const uint8_t* p, size_t n) {
                    ASSERT_EQ(P11Rc::Ok(), kP11HmacClass.signUpdate(many.call, p, n));
                });
                // mac and macLength are reused from the one-part call. macLength is both input and
                // output: it gives the room and receives the length written.
                ASSERT_EQ(P11Rc::Ok(), kP11HmacClass.signFinal(many.call, mac.data(), &macLength));
                EXPECT_EQ(expected, mac);

                HmacRun verify(SecretKey(CKK_GENERIC_SECRET, secret));
                ASSERT_EQ(P11Rc::Ok(), verify.Init(c.mechanism));
                FeedInParts(data, [&](const uint8_t* p, size_t n) {
                    ASSERT_EQ(P11Rc::Ok(), kP11HmacClass.verifyUpdate(verify.call, p, n));
                });
                // The MAC offered here is OpenSSL's, so verification is checked independently of
                // the signing code above.
                EXPECT_EQ(P11Rc::Ok(),
                          kP11HmacClass.verifyFinal(verify.call, expected.data(), expected.size()));
            }
        }
    }
}

TEST(P11Hmac, VerifyRefusesOtherMacs) {
    for (const HmacCase& c : kHmacs) {
        SCOPED_TRACE(c.name);
        const Bytes secret = Message(20, 9);
        const Bytes data = Message(77);
        Bytes mac = OpenSslHmac(c.md(), secret, data);
        Bytes flipped = mac;
        // A single changed bit in the last byte shows that the comparison reaches the end of the
        // MAC.
        flipped.back() ^= 1;
        // The length is kept apart from the signature so that a correct MAC can be offered with
        // one byte less. For SHA-1 the lengths 19 and 21 give CKR_SIGNATURE_LEN_RANGE, while a
        // wrong MAC of 20 bytes gives CKR_SIGNATURE_INVALID.
        const struct {
            const Bytes signature;
            CK_ULONG length;
            CK_RV rv;
        } cases[] = {
            {mac, mac.size(), CKR_OK},
            {flipped, flipped.size(), CKR_SIGNATURE_INVALID},
            {mac, mac.size() - 1, CKR_SIGNATURE_LEN_RANGE},
            {Bytes(mac.size() + 1), mac.size() + 1, CKR_SIGNATURE_LEN_RANGE},
        };
        for (const auto& v : cases) {
            SCOPED_TRACE(v.length);
            // Each case needs its own run, because a verification uses up the state made by Init.
            HmacRun run(SecretKey(CKK_GENERIC_SECRET, secret));
            ASSERT_EQ(P11Rc::Ok(), run.Init(c.mechanism));
            EXPECT_EQ(P11Rc::Ck(v.rv), kP11HmacClass.verify(run.call, data.data(), data.size(),
                                                            v.signature.data(), v.length));
        }
    }
}

TEST(P11Hmac, SizeQueryAndShortBufferKeepTheOperation) {
    for (const HmacCase& c : kHmacs) {
        SCOPED_TRACE(c.name);
        const Bytes secret = Message(32, 3);
        const Bytes data = Message(150);
        const Bytes expected = OpenSslHmac(c.md(), secret, data);

        HmacRun run(SecretKey(CKK_GENERIC_SECRET, secret));
        ASSERT_EQ(P11Rc::Ok(), run.Init(c.mechanism));
        CK_ULONG length = 0;
        ASSERT_EQ(P11Rc::Ok(),
                  kP11HmacClass.sign(run.call, data.data(), data.size(), nullptr, &length));
        EXPECT_EQ(expected.size(), length);
        Bytes mac(expected.size());
        // Too small for either MAC. The refusal replaces it with the full length, which is then
        // the room for the retry.
        length = 4;
        ASSERT_EQ(P11Rc::Ck(CKR_BUFFER_TOO_SMALL),
                  kP11HmacClass.sign(run.call, data.data(), data.size(), mac.data(), &length));
        EXPECT_EQ(expected.size(), length);
        ASSERT_EQ(P11Rc::Ok(),
                  kP11HmacClass.sign(run.call, data.data(), data.size(), mac.data(), &length));
        EXPECT_EQ(expected, mac);

        HmacRun multi(SecretKey(CKK_GENERIC_SECRET, secret));
        ASSERT_EQ(P11Rc::Ok(), multi.Init(c.mechanism));
        ASSERT_EQ(P11Rc::Ok(), kP11HmacClass.signUpdate(multi.call, data.data(), data.size()));
        length = 0;
        ASSERT_EQ(P11Rc::Ok(), kP11HmacClass.signFinal(multi.call, nullptr, &length));
        length = expected.size() - 1;
        ASSERT_EQ(P11Rc::Ck(CKR_BUFFER_TOO_SMALL),
                  kP11HmacClass.signFinal(multi.call, mac.data(), &length));
        EXPECT_EQ(expected.size(), length);
        // A null length pointer is refused without ending the operation, as the next call still
        // delivers the MAC. length holds the full size from the refusal before it.
        EXPECT_EQ(P11Rc::Ck(CKR_ARGUMENTS_BAD),
                  kP11HmacClass.signFinal(multi.call, mac.data(), nullptr));
        ASSERT_EQ(P11Rc::Ok(), kP11HmacClass.signFinal(multi.call, mac.data(), &length));
        EXPECT_EQ(expected, mac);
    }
}

TEST(P11Hmac, KeySetUpRefusals) {
    CK_ULONG parameter = 16;
    const Bytes secret = Message(16);
    // Two incomplete keys: one has its class and type but no value, the other only a value. Both
    // must be refused just like a key of the wrong type.
    P11AttrList noValue;
    noValue.Update(P11Attr::Ulong(CKA_CLASS, CKO_SECRET_KEY));
    noValue.Update(P11Attr::Ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET));
    P11AttrList noType;
    noType.Update(P11Attr(CKA_VALUE, secret.data(), secret.size()));
    const struct {
        const char* name;
        CK_MECHANISM_TYPE mechanism;
        bool withParameter;
        P11AttrList key;
        CK_RV rv;
    } cases[] = {
        {"SHA-256 HMAC", CKM_SHA256_HMAC, false, SecretKey(CKK_GENERIC_SECRET, secret),
         CKR_MECHANISM_INVALID},
        {"MD2 HMAC", CKM_MD2_HMAC, false, SecretKey(CKK_GENERIC_SECRET, secret),
         CKR_MECHANISM_INVALID},
        {"SHA-1 HMAC general", CKM_SHA_1_HMAC_GENERAL, true, SecretKey(CKK_GENERIC_SECRET, secret),
         CKR_MECHANISM_INVALID},
        {"parameter", CKM_SHA_1_HMAC, true, SecretKey(CKK_GENERIC_SECRET, secret),
         CKR_MECHANISM_PARAM_INVALID},
        {"AES key", CKM_SHA_1_HMAC, false, SecretKey(CKK_AES, secret), CKR_KEY_TYPE_INCONSISTENT},
        {"no key type", CKM_MD5_HMAC, false, P11AttrList(), CKR_KEY_TYPE_INCONSISTENT},
        {"no value", CKM_MD5_HMAC, false, std::move(noValue), CKR_KEY_TYPE_INCONSISTENT},
        {"value, no type", CKM_MD5_HMAC, false, std::move(noType), CKR_KEY_TYPE_INCONSISTENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P11AttrList key;
        // The table is const, so its key cannot be moved out. It is copied into a local list, and
        // that one is moved into the run.
        key.CopyFrom(c.key);
        HmacRun run(std::move(key));
        EXPECT_EQ(P11Rc::Ck(c.rv), c.withParameter
                                       ? run.Init(c.mechanism, &parameter, sizeof parameter)
                                       : run.Init(c.mechanism));
        // No refusal may leave an HMAC state in the context, whether the mechanism, the parameter
        // or the key caused it.
        EXPECT_EQ(nullptr, run.context.mac.hmac);
    }
}

// A context cleared mid-operation, or destroyed, frees the HMAC state (the leak checker sees
// anything left) and starts over idle.
TEST(P11Hmac, ClearingTheContextEndsTheOperation) {
    HmacRun run(SecretKey(CKK_GENERIC_SECRET, Message(24)));
    ASSERT_EQ(P11Rc::Ok(), run.Init(CKM_SHA_1_HMAC));
    // The temporary message lives until the end of this full expression, long enough for the
    // update to read its 10 bytes.
    ASSERT_EQ(P11Rc::Ok(), kP11HmacClass.signUpdate(run.call, Message(10).data(), 10));
    run.context.Clear();
    EXPECT_EQ(nullptr, run.context.mac.hmac);
    Bytes mac(20);
    CK_ULONG length = mac.size();
    // The cleared context answers like one that was never initialised, so the 10 bytes already fed
    // in cannot end up in a MAC.
    EXPECT_EQ(P11Rc::Ck(CKR_OPERATION_NOT_INITIALIZED),
              kP11HmacClass.signFinal(run.call, mac.data(), &length));

    // This run gets no final call and no Clear, so the end of the test destroys it with its state
    // still allocated.
    HmacRun abandoned(SecretKey(CKK_GENERIC_SECRET, Message(24)));
    ASSERT_EQ(P11Rc::Ok(), abandoned.Init(CKM_MD5_HMAC));
}

}  // namespace
