// The certificate, request and signature-check commands (200, 202, 206, 301, 400 to 403) and
// command 506 through DRAV_C_CI of the build the test is linked with, on the virtual token:
// requests verified by `openssl req -verify`, certificates stored and read back, items and
// extensions of certificates the openssl command made, signatures of OpenSSL checked, malformed
// requests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KitCiCall.h"
#include "KitTokenContext.h"
#include "PkiPeers.h"
#include "base/drav_c_codes.h"
#include "pki/enrol/drav_c_enrol.h"
#include "util/drav_c_base64.h"

namespace {

using KitTest::CiAnswer;
using KitTest::CiCall;
using KitTest::CiSigned;

using PkiTest::Bytes;
using PkiTest::Pkey;

// The encoder hands back a buffer that OPENSSL_free releases, so the text is copied before it
// goes. Starting from nullptr lets an encoder call that produces no text come out as an empty
// string.
std::string Base64(const Bytes& bytes) {
    char* text = nullptr;
    drav_c_utils_hex2b64(bytes.data(), uint32_t(bytes.size()), &text);
    std::string out = text != nullptr ? text : "";
    OPENSSL_free(text);
    return out;
}

// A text that does not decode gives empty bytes instead of a failure here. The tests compare the
// result with a non-empty certificate or chain, so a bad answer shows up as a mismatch there.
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

// The value goes between the quotes as it is, with no JSON escaping, so it must hold no quote or
// backslash. Base64 text, PINs, OIDs and the DNs used here meet that.
std::string Member(const char* name, const std::string& value) {
    return std::string("\"") + name + "\":\"" + value + "\"";
}

// Puts the object together as text: type, then keySN unless switched off, then the members with
// their own commas between them. Request(202, "\"asymid\":1", false) gives
// {"type":202,"asymid":1}. An empty member list adds no trailing comma, which keeps the JSON well
// formed.
std::string Request(int type, const std::string& members, bool keySN = true) {
    return "{\"type\":" + std::to_string(type) +
           (keySN ? "," + Member("keySN", KitTest::TokenKeySn()) : "") +
           (members.empty() ? "" : "," + members) + "}";
}

const std::string kPin = Member("pin", KitTest::kUserPin);

// The certificates are made on the first call and then shared by the whole run. Tests must treat
// them as read-only, and SetUp checks Ready() before a test body touches them.
const PkiTest::CPkiCerts& CiCerts() {
    static const PkiTest::CPkiCerts certs;
    return certs;
}

class CertCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CiCerts().Ready()) << CiCerts().Error();
        // A fatal assertion inside a helper only leaves that helper. The wrapper turns it into a
        // fatal failure of SetUp, so the test body does not run on a half-prepared token.
        ASSERT_NO_FATAL_FAILURE(c_.Fresh());
    }
    // A new key pair's request through 400.
    Bytes NewRequest(int asymid) {
        // The asymid picks the kind of key: 1 is RSA and 2 is SM2. The same modLen is sent for
        // both. The check below is an EXPECT because googletest's ASSERT macros cannot be used in
        // a function that returns a value; after a failure the test goes on with whatever Unbase64
        // makes of the answer.
        const CiAnswer a =
            CiCall(Request(400, kPin + ",\"asymid\":" + std::to_string(asymid) +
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
        // The public key comes out of the request, so the certificate belongs to the pair the
        // token has just made. The issuer is an RSA key for both rounds, which leaves the holder's
        // key as the only thing that changes algorithm.
        const Bytes cert =
            PkiTest::IssueCert(PkiTest::RequestKey(request).get(), ca.get(), "ci holder");
        const std::string family = "\"asymid\":" + std::to_string(asymid);
        EXPECT_EQ(
            CiCall(Request(401, kPin + "," + family + "," + Member("cert", Base64(cert)))).code, 0);
        // 200 with the first device: the signing certificate.
        CiAnswer a = CiCall(Request(200, family + ",\"usage\":2", false));
        ASSERT_EQ(a.code, 0);
        // The comparison is byte for byte: storing and reading must not re-encode the certificate.
        // Usage 2 asks for the signing certificate, while usage 1, in the SM2 encryption test,
        // asks for the encryption one.
        EXPECT_EQ(Unbase64(a.data), cert);
        // 402 stores the chain, 202 reads it back.
        const Bytes chain = PkiTest::BytesOf("chain of " + std::to_string(asymid));
        // The chain is plain text and no certificate at all, so this round trip also shows that
        // 402 and 202 carry the bytes without parsing them.
        EXPECT_EQ(
            CiCall(Request(402, kPin + "," + family + "," + Member("certChain", Base64(chain))))
                .code,
            0);
        a = CiCall(Request(202, family));
        ASSERT_EQ(a.code, 0);
        EXPECT_EQ(Unbase64(a.data), chain);
    }
    // 401 with a certificate of another key: refused by the key check.
    const Pkey other = PkiTest::NewRsaKey(1024);
    const Bytes foreign = PkiTest::IssueCert(other.get(), ca.get(), "foreign");
    // The foreign key has the same 1,024 bits as the token's RSA key and its certificate has the
    // same issuer, so neither size nor issuer gives it away. The expected code goes through
    // CiSigned, unlike the absent-chain code of 202.
    EXPECT_EQ(CiCall(Request(401, kPin + ",\"asymid\":1," + Member("cert", Base64(foreign)))).code,
              CiSigned(DRAV_E_SIGNATURE_INVALID));
}

// 202 answers one code, unsigned, whatever keeps it from a chain.
TEST_F(CertCommands, StoredChainAbsent) {
    // The value is above 2,147,483,647, so it needs the wider type. Read as a signed 32-bit number
    // it would be -2113404909, and the test would no longer tell the unsigned answer from a signed
    // one.
    const long long chainMissing = 2181562387LL;  // 0x82080013
    // Only the SM2 area holds a chain, and its first byte is zero.
    const Bytes wiped = {0, 'x', 'y'};
    // Storing these three bytes must succeed, otherwise the second case below would only repeat
    // the first one. It is the leading zero that makes 202 report no chain, although 'x' and 'y'
    // follow it.
    ASSERT_EQ(
        CiCall(Request(402, kPin + ",\"asymid\":2," + Member("certChain", Base64(wiped)))).code, 0);
    struct Case {
        const char* name;
        std::string request;
    };
    // The unknown token is written out by hand because Request can only insert the serial number
    // of the test token. The last case shows that 202 does not fall back to the first device as
    // 200 does in EnrolmentRoundTrip.
    const Case cases[] = {
        {"nothing stored in the RSA area", Request(202, "\"asymid\":1")},
        {"a chain whose first byte is zero", Request(202, "\"asymid\":2")},
        {"no such token", "{\"type\":202,\"asymid\":2," + Member("keySN", "NONE_1") + "}"},
        {"no keySN: no first device either", Request(202, "\"asymid\":2", false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CiAnswer a = CiCall(c.request);
        EXPECT_EQ(a.code, chainMissing);
        EXPECT_FALSE(a.hasData);
    }
}

TEST_F(CertCommands, Sm2EncryptionCertificateAndKey) {
    // The signing pair has to exist first: the encryption pair is enveloped for the public key in
    // this request, and 403 needs the token's private half to open it.
    const Bytes request = NewRequest(2);
    KitTest::Pkey pair;
    // The helper also fills pair with the key it enveloped. The certificate below is issued for
    // that same key, so certificate and blob belong together.
    const Bytes blob = KitTest::Sm2EnvelopedKeyPair(PkiTest::RequestKey(request).get(), &pair);
    const Pkey ca = PkiTest::NewSm2Key();
    const Bytes cert = PkiTest::IssueCert(pair.get(), ca.get(), "encryption");
    EXPECT_EQ(CiCall(Request(403, kPin + ",\"asymid\":2," + Member("cert", Base64(cert)) + "," +
                                      Member("encKey", Base64(blob))))
                  .code,
              0);
    const CiAnswer a = CiCall(Request(200, "\"asymid\":2,\"usage\":1"));
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(Unbase64(a.data), cert);
}

TEST_F(CertCommands, ItemsAndExtensionsOfAGivenCertificate) {
    const std::string rsa = Base64(CiCerts().Rsa());
    struct Case {
        int itemNo;
        std::string data;
    };
    // Each entry is an item number with the exact text 206 has to answer. The request carries the
    // certificate itself, so no keySN is sent.
    const Case cases[] = {{1, "2"},     {2, "0A1B2C3D4E"}, {3, "sha256WithRSAEncryption"},
                          {8, "First"}, {17, "First"},     {66, "1.2.3.5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.itemNo);
        const CiAnswer a = CiCall(
            Request(206, Member("cert", rsa) + ",\"itemNo\":" + std::to_string(c.itemNo), false));
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.data, c.data);
    }
    // The key bits travel in base64.
    const PkiTest::Cert x = PkiTest::ParseCert(CiCerts().Sm2());
    // This pointer reaches into x, which must therefore stay alive until the comparison below. The
    // expected bytes are the contents of the public key's bit string, without the algorithm
    // identifier around it.
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x.get());
    const CiAnswer key =
        CiCall(Request(206, Member("cert", Base64(CiCerts().Sm2())) + ",\"itemNo\":20", false));
    EXPECT_EQ(key.code, 0);
    EXPECT_EQ(Unbase64(key.data), Bytes(bits->data, bits->data + bits->length));

    // Both certificates must give the same two extension values, so the lookup by OID may not
    // depend on the key type.
    for (const std::string& cert : {rsa, Base64(CiCerts().Sm2())}) {
        CiAnswer a = CiCall(Request(
            506, Member("oid", "1.2.156.112570.12.101") + "," + Member("cert", cert), false));
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.data, "GJJ:0042");
        a = CiCall(
            Request(506, Member("oid", "1.2.156.1.8888.2") + "," + Member("cert", cert), false));
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.data, "member two");
    }
}

TEST_F(CertCommands, SignatureChecks) {
    const Pkey rsa = PkiTest::NewRsaKey(1024);
    // Both certificates are self-signed, and 301 is still expected to answer 0 for them: the
    // command checks a signature against the certificate's key and asks for no issuer.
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
    // With signDataType 1 the raw member is base64 and is decoded before the check. Both forms
    // stand for the same bytes, so signatures made over data must verify with either.
    const std::string asBase64 = Member("raw", Base64(data)) + ",\"signDataType\":1";
    // Without algID an RSA signature is checked with SHA-256, and algID 16 goes with SHA-512. In
    // the wrong-digest case the signature is genuine but made with SHA-512, so checking it under
    // algID 4 must fail. The last case pairs an SM2 signature with an RSA certificate: the answer
    // is the ordinary invalid-signature code.
    const Case cases[] = {
        {"RSA, SHA-256 by default", &rsaCert, PkiTest::RsaSign(rsa.get(), EVP_sha256(), data),
         asText, 0},
        {"RSA, SHA-512", &rsaCert, PkiTest::RsaSign(rsa.get(), EVP_sha512(), data),
         asBase64 + ",\"algID\":16", 0},
        {"RSA, wrong digest", &rsaCert, PkiTest::RsaSign(rsa.get(), EVP_sha512(), data),
         asText + ",\"algID\":4", CiSigned(DRAV_E_SIGNATURE_INVALID)},
        {"SM2, text", &sm2Cert, PkiTest::Sm2Sign(sm2.get(), data), asText, 0},
        {"SM2, base64", &sm2Cert, PkiTest::Sm2Sign(sm2.get(), data), asBase64, 0},
        {"SM2, other data", &sm2Cert, PkiTest::Sm2Sign(sm2.get(), data),
         Member("raw", "other text"), CiSigned(DRAV_E_SIGNATURE_INVALID)},
        {"SM2 signature, RSA certificate", &rsaCert, PkiTest::Sm2Sign(sm2.get(), data), asText,
         CiSigned(DRAV_E_SIGNATURE_INVALID)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CiAnswer a =
            CiCall(Request(301,
                           Member("cert", Base64(*c.cert)) + "," +
                               Member("signData", Base64(c.signature)) + "," + c.members,
                           false));
        EXPECT_EQ(a.code, c.code);
        // The verdict is in the code alone, so a successful check carries no data either.
        EXPECT_FALSE(a.hasData);
    }
}

TEST_F(CertCommands, MalformedRequests) {
    const std::string cert = Member("cert", Base64(CiCerts().Rsa()));
    struct Case {
        const char* name;
        std::string request;
        long long code;
    };
    const long long invalid = CiSigned(DRAV_E_INVALID_ARGUMENT);
    // A missing member gives the invalid-argument code, while a member that is there but does not
    // decode gives the base64 code. The token's wrong-PIN answer, 0x0A000024, is expected as it
    // stands, without CiSigned.
    const Case cases[] = {
        {"206 without cert", Request(206, "\"itemNo\":1", false), invalid},
        {"206 bad base64", Request(206, Member("cert", "!!!") + ",\"itemNo\":1", false),
         CiSigned(DRAV_E_BASE64_DECODE)},
        {"206 unknown item", Request(206, cert + ",\"itemNo\":99", false), invalid},
        {"301 without val", Request(301, cert + "," + Member("signData", "AAAA"), false), invalid},
        {"301 without cert", Request(301, Member("raw", "x"), false), invalid},
        {"301 without signature", Request(301, cert + "," + Member("raw", "x"), false), invalid},
        {"301 base64 val that is not",
         Request(
             301,
             cert + "," + Member("raw", "@@") + ",\"signDataType\":1," + Member("signData", "AAAA"),
             false),
         CiSigned(DRAV_E_BASE64_DECODE)},
        {"400 without dn", Request(400, kPin + ",\"asymid\":2"), invalid},
        {"401 without cert", Request(401, kPin + ",\"asymid\":2"), invalid},
        {"401 bad base64", Request(401, kPin + "," + Member("cert", "%%")),
         CiSigned(DRAV_E_BASE64_DECODE)},
        {"402 without chain", Request(402, kPin), invalid},
        {"403 without key", Request(403, kPin + "," + cert), invalid},
        {"403 without cert", Request(403, kPin + "," + Member("encKey", "AAAA")), invalid},
        {"506 without oid", Request(506, cert, false), invalid},
        {"506 without cert", Request(506, Member("oid", "2.5.29.18"), false), invalid},
        {"506 absent extension", Request(506, Member("oid", "1.2.3.4.5") + "," + cert, false),
         CiSigned(DRAV_E_EXTENSION)},
        {"400 wrong PIN",
         Request(400, Member("pin", "00000000") + ",\"asymid\":2," + Member("dn", "/CN=a")),
         0x0A000024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CiAnswer a = CiCall(c.request);
        EXPECT_EQ(a.code, c.code);
        EXPECT_FALSE(a.hasData);
    }
}

TEST_F(CertCommands, FirstDeviceRuleWithoutAToken) {
    // The request names no keySN, so 200 has to look for a first device and finds none. The token
    // is plugged in again before the answer is judged, so that a failed expectation cannot leave
    // it unplugged for later tests.
    ASSERT_TRUE(KitTest::Token().Unplug("1-2"));
    const CiAnswer a = CiCall("{\"type\":200,\"asymid\":1,\"usage\":2}");
    ASSERT_TRUE(KitTest::Token().Plug("1-2"));
    // The one code 200 answers unsigned.
    EXPECT_EQ(a.code, 2181562449LL);
    EXPECT_FALSE(a.hasData);
}

}  // namespace
