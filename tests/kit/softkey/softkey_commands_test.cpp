// Commands 700 to 702, 704 and 705 through the command frame of the build the test is linked
// with: key pairs the application keeps, signatures and requests OpenSSL verifies, refused
// families, and vendor envelopes for PEM keys made by OpenSSL.

#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <openssl/pem.h>

#include <memory>
#include <string>
#include <vector>

#include "softkey_ci.h"
#include "softkey_openssl.h"

namespace {

using namespace softkey_test;

// Command 700's data: a text that is itself a JSON object with both keys.
struct Pair {
    Bytes pub;
    Bytes pri;
    std::string priText;
};

Pair KeyPair(const std::string& request) {
    const Response r = Ci(request);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.type, 700);
    Pair pair;
    EXPECT_NE(r.data.find("\", \"prikey\":\""), std::string::npos) << "one blank after the comma";
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(r.data.c_str()), cJSON_Delete);
    if (!json) {
        ADD_FAILURE() << r.data;
        return pair;
    }
    pair.pub = Unbase64(cJSON_GetStringValue(cJSON_GetObjectItem(json.get(), "pubkey")));
    pair.priText = cJSON_GetStringValue(cJSON_GetObjectItem(json.get(), "prikey"));
    pair.pri = Unbase64(pair.priText);
    return pair;
}

class SoftKeyCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rsa_ = new Pair(KeyPair(R"({"type":700,"asymid":1,"modLen":2048})"));
    }
    static void TearDownTestSuite() { delete rsa_; }
    static Pair* rsa_;
};
Pair* SoftKeyCommands::rsa_ = nullptr;

TEST_F(SoftKeyCommands, KeyPairs) {
    const Pkey pub = RsaPublicKey(rsa_->pub);
    ASSERT_TRUE(pub);
    EXPECT_EQ(EVP_PKEY_get_bits(pub.get()), 2048);
    const Pkey pri = PrivateKey(rsa_->pri);
    ASSERT_TRUE(pri);
    EXPECT_EQ(EVP_PKEY_eq(pub.get(), pri.get()), 1);

    const Pair sm2 = KeyPair(R"({"type":700,"asymid":2})");
    ASSERT_EQ(sm2.pub.size(), 65u);
    EXPECT_EQ(sm2.pub[0], 0x04);
    const Pkey sm2Key = PrivateKey(sm2.pri);
    ASSERT_TRUE(sm2Key);
    EXPECT_EQ(EVP_PKEY_is_a(sm2Key.get(), "SM2"), 1);

    const Response other = Ci(R"({"type":700,"asymid":3})");
    EXPECT_EQ(other.code, -2113404837);
    EXPECT_FALSE(other.hasData);
}

TEST_F(SoftKeyCommands, SignaturesVerifyWithOpenSsl) {
    const Pkey pub = RsaPublicKey(rsa_->pub);
    const Bytes message = {'p', 'a', 'y', ' ', '1', '0', '0'};
    const struct {
        std::string raw;
        int typID;
        int algID;
        const EVP_MD* md;
    } cases[] = {{Text(message), 0, 4, EVP_sha256()},
                 {Base64(message), 1, 4, EVP_sha256()},
                 {Text(message), 0, 0x10008, EVP_sha384()},
                 {Text(message), 0, 1, EVP_sm3()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algID);
        const Response r = Ci(R"({"type":701,"asymid":1,"algID":)" + std::to_string(c.algID) +
                              R"(,"signDataType":)" + std::to_string(c.typID) + R"(,"raw":")" +
                              c.raw + R"(","prikey":")" + rsa_->priText + "\"}");
        ASSERT_EQ(r.code, 0);
        const Bytes signature = Unbase64(r.data);
        EXPECT_EQ(signature.size(), 256u);
        EXPECT_TRUE(RsaVerifies(pub.get(), c.md, message, signature));
    }
}

TEST_F(SoftKeyCommands, RefusedSignatures) {
    const std::string key = R"(,"prikey":")" + rsa_->priText + "\"";
    const struct {
        const char* name;
        std::string request;
        int64_t code;
    } cases[] = {
        {"SM2 family", R"({"type":701,"asymid":2,"algID":4,"raw":"x")" + key + "}", 167772166},
        {"no data", R"({"type":701,"asymid":1,"algID":4)" + key + "}", -2113404837},
        {"empty data", R"({"type":701,"asymid":1,"algID":4,"raw":"")" + key + "}", -2113404837},
        {"unknown digest", R"({"type":701,"asymid":1,"algID":64,"raw":"x")" + key + "}",
         -2113404914},
        {"no key", R"({"type":701,"asymid":1,"algID":4,"raw":"x"})", -2113404837},
        {"key not base64", R"({"type":701,"asymid":1,"algID":4,"raw":"x","prikey":"*"})",
         -2113404891},
        {"key not a key", R"({"type":701,"asymid":1,"algID":4,"raw":"x","prikey":"AAAA"})", -1},
        {"raw not base64",
         R"({"type":701,"asymid":1,"algID":4,"signDataType":1,"raw":"*")" + key + "}", -2113404891},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Response r = Ci(c.request);
        EXPECT_EQ(r.code, c.code);
        EXPECT_FALSE(r.hasData);
    }
}

TEST_F(SoftKeyCommands, CertificateRequests) {
    const Response r =
        Ci(R"({"type":702,"asymid":1,"dn":"/C=CN/CN=soft key","prikey":")" + rsa_->priText + "\"}");
    ASSERT_EQ(r.code, 0);
    const Bytes der = Unbase64(r.data);
    const unsigned char* p = der.data();
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(
        d2i_X509_REQ(nullptr, &p, long(der.size())), X509_REQ_free);
    ASSERT_TRUE(req);
    const Pkey pub = RsaPublicKey(rsa_->pub);
    EXPECT_EQ(X509_REQ_verify(req.get(), pub.get()), 1);
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(req.get()), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "soft key");

    EXPECT_EQ(Ci(R"({"type":702,"asymid":2,"dn":"/CN=a","prikey":")" + rsa_->priText + "\"}").code,
              -2113404837);
    EXPECT_EQ(Ci(R"({"type":702,"asymid":1,"dn":"/CN=a"})").code, -2113404837);
}

}  // namespace

namespace {

// A request object printed by cJSON, so that PEM texts travel escaped.
std::string JsonRequest(int type,
                        std::initializer_list<std::pair<const char*, std::string>> items) {
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddNumberToObject(json.get(), "type", type);
    for (const auto& [name, value] : items) {
        cJSON_AddStringToObject(json.get(), name, value.c_str());
    }
    char* text = cJSON_PrintUnformatted(json.get());
    std::string copy = text;
    cJSON_free(text);
    return copy;
}

std::string Pem(EVP_PKEY* key, bool privateKey, const char* password) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (privateKey) {
        PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                      const_cast<char*>(password));
    } else {
        PEM_write_bio_PUBKEY(bio, key);
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, size_t(n));
    BIO_free(bio);
    return text;
}

TEST(SoftKeyEnvelopes, VendorEnvelopeForAPemKeyOpensAgain) {
    const Pkey key = KitTest::RsaKey();
    ASSERT_TRUE(key);
    const std::string text = "a message for the vendor envelope";
    const Response made =
        Ci(JsonRequest(704, {{"pubkey", Pem(key.get(), false, nullptr)}, {"raw", text}}));
    ASSERT_EQ(made.code, 0);
    const Bytes envelope = Unbase64(made.data);
    ASSERT_GT(envelope.size(), 256u);
    // OpenSSL finds a 16-byte key in the envelope's first 256 bytes.
    Pctx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    size_t n = 256;
    Bytes sessionKey(256);
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), sessionKey.data(), &n, envelope.data(), 256), 1);
    EXPECT_EQ(n, 16u);

    const std::string pem = Pem(key.get(), true, "envelope pass");
    const Response opened =
        Ci(JsonRequest(705, {{"prikey", pem}, {"pin", "envelope pass"}, {"raw", made.data}}));
    ASSERT_EQ(opened.code, 0);
    EXPECT_EQ(opened.data, text);

    const Response wrongPassword =
        Ci(JsonRequest(705, {{"prikey", pem}, {"pin", "other"}, {"raw", made.data}}));
    EXPECT_NE(wrongPassword.code, 0);
    EXPECT_FALSE(wrongPassword.hasData);
    EXPECT_EQ(Ci(JsonRequest(704, {{"raw", text}})).code, -2113404837);
    EXPECT_EQ(Ci(JsonRequest(704, {{"pubkey", std::string(2049, 'A')}, {"raw", text}})).code,
              -2113404837);
    EXPECT_EQ(Ci(JsonRequest(705, {{"pin", "x"}, {"raw", made.data}})).code, -2113404837);
}

}  // namespace
