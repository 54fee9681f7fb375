// The certificate, request and signature-check commands (200, 206, 301, 400 to 403) and command
// 506 through DRAV_C_CI of the build the test is linked with, on the virtual token: requests
// verified by `openssl req -verify`, certificates stored and read back, items and extensions of
// certificates the openssl command made, signatures of OpenSSL checked, malformed requests.

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "KitTokenContext.h"
#include "PkiPeers.h"
#include "base/drav_c_codes.h"
#include "ci/frame/drav_c_ci.h"
#include "pki/enrol/drav_c_enrol.h"
#include "util/drav_c_base64.h"

namespace {

using PkiTest::Bytes;
using PkiTest::Pkey;

long long Signed(uint32_t code) {
    return static_cast<int32_t>(code);
}

struct Answer {
    long long code = 0;
    bool hasData = false;
    std::string data;
};

Answer Call(const std::string& request) {
    std::vector<char> response(1 << 16);
    DRAV_C_CI(request.c_str(), response.data());
    Answer answer;
    cJSON* json = cJSON_Parse(response.data());
    EXPECT_NE(json, nullptr) << response.data();
    if (json == nullptr) {
        return answer;
    }
    answer.code = static_cast<long long>(cJSON_GetObjectItem(json, "code")->valuedouble);
    const cJSON* data = cJSON_GetObjectItem(json, "data");
    answer.hasData = data != nullptr;
    if (cJSON_IsString(data)) {
        answer.data = data->valuestring;
    }
    cJSON_Delete(json);
    return answer;
}

std::string Base64(const Bytes& bytes) {
    char* text = nullptr;
    drav_c_utils_hex2b64(bytes.data(), uint32_t(bytes.size()), &text);
    std::string out = text != nullptr ? text : "";
    OPENSSL_free(text);
    return out;
}

Bytes Unbase64(const std::string& text) {
    unsigned char* data = nullptr;
    uint32_t length = 0;
    if (drav_c_utils_b64tohex(text.c_str(), &data, &length) != 0) {
        return Bytes();
    }
    Bytes out(data, data + length);
    OPENSSL_free(data);
    return out;
}

std::string Member(const char* name, const std::string& value) {
    return std::string("\"") + name + "\":\"" + value + "\"";
}

std::string Request(int type, const std::string& members, bool keySN = true) {
    return "{\"type\":" + std::to_string(type) +
           (keySN ? "," + Member("keySN", KitTest::TokenKeySn()) : "") +
           (members.empty() ? "" : "," + members) + "}";
}

const std::string kPin = Member("pin", KitTest::kUserPin);

const PkiTest::CPkiCerts& Certs() {
    static const PkiTest::CPkiCerts certs;
    return certs;
}

class CertCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Certs().Ready()) << Certs().Error();
        ASSERT_NO_FATAL_FAILURE(c_.Fresh());
    }
    // A new key pair's request through 400.
    Bytes NewRequest(int asymid) {
        const Answer a = Call(Request(400, kPin + ",\"asymid\":" + std::to_string(asymid) +
                                               ",\"modLen\":1024," + Member("dn", "/CN=ci/O=Kit")));
        EXPECT_EQ(a.code, 0);
        return Unbase64(a.data);
    }
    KitTest::CTokenContext c_;
};

TEST_F(CertCommands, EnrolmentRoundTrip) {
    const Pkey ca = PkiTest::NewRsaKey(2048);
    for (int asymid : {1, 2}) {
        SCOPED_TRACE(asymid);
        const Bytes request = NewRequest(asymid);
        EXPECT_TRUE(PkiTest::OpensslRequestVerifies(request));
        const Bytes cert =
            PkiTest::IssueCert(PkiTest::RequestKey(request).get(), ca.get(), "ci holder");
        const std::string family = "\"asymid\":" + std::to_string(asymid);
        EXPECT_EQ(Call(Request(401, kPin + "," + family + "," + Member("cert", Base64(cert)))).code,
                  0);
        // 200 with the first device: the signing certificate.
        Answer a = Call(Request(200, family + ",\"usage\":2", false));
        ASSERT_EQ(a.code, 0);
        EXPECT_EQ(Unbase64(a.data), cert);
        // 402: the chain, read back through the kit.
        const Bytes chain = PkiTest::BytesOf("chain of " + std::to_string(asymid));
        EXPECT_EQ(
            Call(Request(402, kPin + "," + family + "," + Member("certChain", Base64(chain)))).code,
            0);
        DRAV_HANDLE handle = nullptr;
        ASSERT_EQ(DRAV_C_Initialize(&handle, 0, KitTest::TokenKeySn().c_str(), 0), 0);
        Bytes read(256);
        uint32_t length = 256;
        EXPECT_EQ(DRAV_C_GetCertificateChain(handle, asymid == 2 ? 2 : 1, read.data(), &length), 0);
        DRAV_C_Finalize(handle);
        read.resize(length);
        EXPECT_EQ(read, chain);
    }
    // 401 with a certificate of another key: refused by the key check.
    const Pkey other = PkiTest::NewRsaKey(1024);
    const Bytes foreign = PkiTest::IssueCert(other.get(), ca.get(), "foreign");
    EXPECT_EQ(Call(Request(401, kPin + ",\"asymid\":1," + Member("cert", Base64(foreign)))).code,
              Signed(DRAV_E_SIGNATURE_INVALID));
}

TEST_F(CertCommands, Sm2EncryptionCertificateAndKey) {
    const Bytes request = NewRequest(2);
    KitTest::Pkey pair;
    const Bytes blob = KitTest::Sm2EnvelopedKeyPair(PkiTest::RequestKey(request).get(), &pair);
    const Pkey ca = PkiTest::NewSm2Key();
    const Bytes cert = PkiTest::IssueCert(pair.get(), ca.get(), "encryption");
    EXPECT_EQ(Call(Request(403, kPin + ",\"asymid\":2," + Member("cert", Base64(cert)) + "," +
                                    Member("encKey", Base64(blob))))
                  .code,
              0);
    const Answer a = Call(Request(200, "\"asymid\":2,\"usage\":1"));
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(Unbase64(a.data), cert);
}

TEST_F(CertCommands, ItemsAndExtensionsOfAGivenCertificate) {
    const std::string rsa = Base64(Certs().Rsa());
    struct Case {
        int itemNo;
        std::string data;
    };
    const Case cases[] = {{1, "2"},     {2, "0A1B2C3D4E"}, {3, "sha256WithRSAEncryption"},
                          {8, "First"}, {17, "First"},     {66, "1.2.3.5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.itemNo);
        const Answer a = Call(
            Request(206, Member("cert", rsa) + ",\"itemNo\":" + std::to_string(c.itemNo), false));
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.data, c.data);
    }
    // The key bits travel in base64.
    const PkiTest::Cert x = PkiTest::ParseCert(Certs().Sm2());
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x.get());
    const Answer key =
        Call(Request(206, Member("cert", Base64(Certs().Sm2())) + ",\"itemNo\":20", false));
    EXPECT_EQ(key.code, 0);
    EXPECT_EQ(Unbase64(key.data), Bytes(bits->data, bits->data + bits->length));

    for (const std::string& cert : {rsa, Base64(Certs().Sm2())}) {
        Answer a = Call(Request(
            506, Member("oid", "1.2.156.112570.12.101") + "," + Member("cert", cert), false));
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.data, "GJJ:0042");
        a = Call(
            Request(506, Member("oid", "1.2.156.1.8888.2") + "," + Member("cert", cert), false));
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.data, "member two");
    }
}

TEST_F(CertCommands, SignatureChecks) {
    const Pkey rsa = PkiTest::NewRsaKey(1024);
    const Bytes rsaCert = PkiTest::IssueCert(rsa.get(), rsa.get(), "rsa");
    const Pkey sm2 = PkiTest::NewSm2Key();
    const Bytes sm2Cert = PkiTest::IssueCert(sm2.get(), sm2.get(), "sm2");
    const Bytes data = PkiTest::BytesOf("signed text");
    struct Case {
        const char* name;
        const Bytes* cert;
        Bytes signature;
        std::string members;
        long long code;
    };
    const std::string asText = Member("raw", "signed text");
    const std::string asBase64 = Member("raw", Base64(data)) + ",\"signDataType\":1";
    const Case cases[] = {
        {"RSA, SHA-256 by default", &rsaCert, PkiTest::RsaSign(rsa.get(), EVP_sha256(), data),
         asText, 0},
        {"RSA, SHA-512", &rsaCert, PkiTest::RsaSign(rsa.get(), EVP_sha512(), data),
         asBase64 + ",\"algID\":16", 0},
        {"RSA, wrong digest", &rsaCert, PkiTest::RsaSign(rsa.get(), EVP_sha512(), data),
         asText + ",\"algID\":4", Signed(DRAV_E_SIGNATURE_INVALID)},
        {"SM2, text", &sm2Cert, PkiTest::Sm2Sign(sm2.get(), data), asText, 0},
        {"SM2, base64", &sm2Cert, PkiTest::Sm2Sign(sm2.get(), data), asBase64, 0},
        {"SM2, other data", &sm2Cert, PkiTest::Sm2Sign(sm2.get(), data),
         Member("raw", "other text"), Signed(DRAV_E_SIGNATURE_INVALID)},
        {"SM2 signature, RSA certificate", &rsaCert, PkiTest::Sm2Sign(sm2.get(), data), asText,
         Signed(DRAV_E_SIGNATURE_INVALID)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = Call(Request(301,
                                      Member("cert", Base64(*c.cert)) + "," +
                                          Member("signData", Base64(c.signature)) + "," + c.members,
                                      false));
        EXPECT_EQ(a.code, c.code);
        EXPECT_FALSE(a.hasData);
    }
}

TEST_F(CertCommands, MalformedRequests) {
    const std::string cert = Member("cert", Base64(Certs().Rsa()));
    struct Case {
        const char* name;
        std::string request;
        long long code;
    };
    const long long invalid = Signed(DRAV_E_INVALID_ARGUMENT);
    const Case cases[] = {
        {"206 without cert", Request(206, "\"itemNo\":1", false), invalid},
        {"206 bad base64", Request(206, Member("cert", "!!!") + ",\"itemNo\":1", false),
         Signed(DRAV_E_BASE64_DECODE)},
        {"206 unknown item", Request(206, cert + ",\"itemNo\":99", false), invalid},
        {"301 without val", Request(301, cert + "," + Member("signData", "AAAA"), false), invalid},
        {"301 without cert", Request(301, Member("raw", "x"), false), invalid},
        {"301 without signature", Request(301, cert + "," + Member("raw", "x"), false), invalid},
        {"301 base64 val that is not",
         Request(
             301,
             cert + "," + Member("raw", "@@") + ",\"signDataType\":1," + Member("signData", "AAAA"),
             false),
         Signed(DRAV_E_BASE64_DECODE)},
        {"400 without dn", Request(400, kPin + ",\"asymid\":2"), invalid},
        {"401 without cert", Request(401, kPin + ",\"asymid\":2"), invalid},
        {"401 bad base64", Request(401, kPin + "," + Member("cert", "%%")),
         Signed(DRAV_E_BASE64_DECODE)},
        {"402 without chain", Request(402, kPin), invalid},
        {"403 without key", Request(403, kPin + "," + cert), invalid},
        {"403 without cert", Request(403, kPin + "," + Member("encKey", "AAAA")), invalid},
        {"506 without oid", Request(506, cert, false), invalid},
        {"506 without cert", Request(506, Member("oid", "2.5.29.18"), false), invalid},
        {"506 absent extension", Request(506, Member("oid", "1.2.3.4.5") + "," + cert, false),
         Signed(DRAV_E_EXTENSION)},
        {"400 wrong PIN",
         Request(400, Member("pin", "00000000") + ",\"asymid\":2," + Member("dn", "/CN=a")),
         0x0A000024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = Call(c.request);
        EXPECT_EQ(a.code, c.code);
        EXPECT_FALSE(a.hasData);
    }
}

TEST_F(CertCommands, FirstDeviceRuleWithoutAToken) {
    ASSERT_TRUE(KitTest::Token().Unplug("1-2"));
    const Answer a = Call("{\"type\":200,\"asymid\":1,\"usage\":2}");
    ASSERT_TRUE(KitTest::Token().Plug("1-2"));
    // The one code 200 answers unsigned.
    EXPECT_EQ(a.code, 2181562449LL);
    EXPECT_FALSE(a.hasData);
}

}  // namespace
