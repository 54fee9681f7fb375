// Commands 201 and 204 through the command frame of the build the test is linked with: a
// certificate checked against a bundle in each revocation mode (against a loopback CRL server),
// a bundle's certificates as the JSON text of the function interface, and the request errors.

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "KitCiCall.h"
#include "KitLoopbackServer.h"
#include "base/drav_c_codes.h"
#include "pki/chain/drav_c_chain.h"
#include "pki_test_authority.h"
#include "util/drav_c_base64.h"

namespace {

using KitTest::CiAnswer;
using KitTest::CiCall;
using KitTest::CiSigned;

using KitTest::CKitLoopbackServer;
using KitTest::HttpReply;
using KitTest::KitReplyScript;
using pki_test::Bytes;
using pki_test::Cert;
using pki_test::CertSpec;
using pki_test::Pkey;

// Takes the raw bytes, not hex digits. The encoder allocates the text and the caller has to
// release it with OPENSSL_free, so it is copied into a string first. A failed encoding gives an
// empty string, which a test would notice only through the answer to its request.
std::string Base64(const Bytes& bytes) {
    char* text = nullptr;
    if (drav_c_utils_hex2b64(reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<uint32_t>(bytes.size()), &text) != 0) {
        return std::string();
    }
    const std::string copy = text;
    OPENSSL_free(text);
    return copy;
}

// A request with the members given as name and JSON value text.
std::string Request(int type, const std::vector<std::pair<std::string, std::string>>& members) {
    // Each value is pasted in as it stands, so texts must come through Quoted while numbers go in
    // bare. Request(204, {}) gives {"type":204}.
    std::string text = "{\"type\":" + std::to_string(type);
    for (const auto& member : members) {
        text += ",\"" + member.first + "\":" + member.second;
    }
    return text + "}";
}

// Nothing is escaped, which is enough for base64: its alphabet has neither a quote nor a
// backslash.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The two keys and the root are made once for the suite and shared by its tests, which only read
// them; leaves are issued per test, signed by the shared root.
class ChainCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // release() takes the objects out of their smart pointers, so from here on the static
        // pointers own them and TearDownTestSuite has to free them. The root is issued without an
        // issuer and signed with its own key, which makes it self-signed.
        rootKey_ = pki_test::RsaKey().release();
        leafKey_ = pki_test::Sm2Key().release();
        root_ = pki_test::Issue(pki_test::CaSpec("Command Root", 1), rootKey_, nullptr, rootKey_)
                    .release();
    }
    static void TearDownTestSuite() {
        X509_free(root_);
        EVP_PKEY_free(rootKey_);
        EVP_PKEY_free(leafKey_);
    }

    Cert Leaf(const std::string& crlUrl, long notAfterDays = 30) const {
        CertSpec spec;
        spec.name = "command leaf";
        // Must stay equal to the serial listed in the CRL of VerifyCertificateByMode, or the
        // revoked case would no longer be revoked.
        spec.serial = 77;
        spec.notAfterDays = notAfterDays;
        // Keeps the start before the end for an expired leaf: with notAfterDays -1 the validity
        // runs from day -11 to day -1. Otherwise it starts a day ago, so the leaf is already valid
        // now.
        spec.notBeforeDays = notAfterDays < 0 ? notAfterDays - 10 : -1;
        spec.crlUrl = crlUrl;
        return pki_test::Issue(spec, leafKey_, root_, rootKey_);
    }

    static EVP_PKEY* rootKey_;
    static EVP_PKEY* leafKey_;
    static X509* root_;
};
EVP_PKEY* ChainCommands::rootKey_ = nullptr;
EVP_PKEY* ChainCommands::leafKey_ = nullptr;
X509* ChainCommands::root_ = nullptr;

TEST_F(ChainCommands, VerifyCertificateByMode) {
    // The server has to exist before the leaf is issued, because its port becomes part of the CRL
    // address inside the certificate.
    CKitLoopbackServer crls(
        KitReplyScript{{HttpReply(200, pki_test::Crl(root_, rootKey_, {77}, -1, 7))}});
    ASSERT_TRUE(crls.Ready());
    const Cert listed = Leaf("http://127.0.0.1:" + std::to_string(crls.Port()) + "/root.crl");
    // Names no CRL address, yet is checked in mode 1: the answer must report the validity time and
    // not a list that could not be fetched.
    const Cert expired = Leaf("", -1);
    const std::string bundle = Quoted(Base64(pki_test::Bundle({root_})));
    // The same revoked leaf runs in three modes. Mode 0 accepts it, since the chain alone is
    // checked there; mode 1 finds it in the CRL; mode 8 fails because the leaf names no responder.
    const struct {
        const char* name;
        X509* leaf;
        int mode;
        uint32_t expected;
    } cases[] = {
        {"chain only", listed.get(), 0, DRAV_OK},
        {"CRL lists it", listed.get(), 1, DRAV_E_REVOKED},
        {"no OCSP responder named", listed.get(), 8, DRAV_E_OCSP_UNREACHABLE},
        {"expired", expired.get(), 1, DRAV_E_CERT_TIME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CiAnswer r = CiCall(Request(201, {{"cert", Quoted(Base64(pki_test::Der(c.leaf)))},
                                                {"certChain", bundle},
                                                {"chkMode", std::to_string(c.mode)}}));
        EXPECT_EQ(r.type, 201);
        EXPECT_EQ(r.code, CiSigned(c.expected));
        EXPECT_FALSE(r.hasData);
    }
}

TEST_F(ChainCommands, VerifyCertificateRequestErrors) {
    const std::string cert = Quoted(Base64(pki_test::Der(Leaf("").get())));
    const std::string bundle = Quoted(Base64(pki_test::Bundle({root_})));
    // These rows pass the bundle as "raw", where the mode test uses "certChain"; the command reads
    // it under either name. An empty bundle is valid base64, so it gets past decoding and fails
    // with a code of its own.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> members;
        uint32_t expected;
    } cases[] = {
        {"no certificate", {{"raw", bundle}}, DRAV_E_INVALID_ARGUMENT},
        {"no bundle", {{"cert", cert}}, DRAV_E_INVALID_ARGUMENT},
        {"empty certificate", {{"cert", "\"\""}, {"raw", bundle}}, DRAV_E_INVALID_ARGUMENT},
        {"certificate not base64", {{"cert", "\"%%%\""}, {"raw", bundle}}, DRAV_E_BASE64_DECODE},
        {"bundle not base64", {{"cert", cert}, {"raw", "\"%%%\""}}, DRAV_E_BASE64_DECODE},
        {"bundle of nothing",
         {{"cert", cert}, {"raw", Quoted(Base64(pki_test::Bundle({})))}},
         DRAV_E_BUNDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CiAnswer r = CiCall(Request(201, c.members));
        EXPECT_EQ(r.code, CiSigned(c.expected));
        EXPECT_FALSE(r.hasData);
    }
}

TEST_F(ChainCommands, ResolveBundleAnswersTheArrayText) {
    const Cert leaf = Leaf("");
    const Bytes bundle = pki_test::Bundle({root_, leaf.get()});
    const CiAnswer r = CiCall(Request(204, {{"raw", Quoted(Base64(bundle))}}));
    EXPECT_EQ(r.type, 204);
    ASSERT_EQ(r.code, 0);
    uint32_t length = 0;
    // The first call passes no buffer and only asks for the length; the second hands the same
    // variable back in as the capacity.
    ASSERT_EQ(
        DRAV_C_ResolveCertificateChain(pki_test::U(bundle), pki_test::L(bundle), nullptr, &length),
        0);
    std::string expected(length, '\0');
    ASSERT_EQ(DRAV_C_ResolveCertificateChain(pki_test::U(bundle), pki_test::L(bundle), &expected[0],
                                             &length),
              0);
    // The length counts the closing NUL. Left in the string, it would make the comparison with the
    // command's data fail by one character.
    expected.resize(expected.size() - 1);
    EXPECT_EQ(r.data, expected);
    // Owned by a smart pointer so that the tree is freed even when an ASSERT below leaves the test
    // early.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> array(cJSON_Parse(r.data.c_str()),
                                                          cJSON_Delete);
    ASSERT_TRUE(cJSON_IsArray(array.get()));
    ASSERT_EQ(cJSON_GetArraySize(array.get()), 2);
    // The leaf went into the bundle second, so index 1 shows that the order is kept and that an
    // element is the plain base64 of the certificate's DER bytes.
    EXPECT_EQ(cJSON_GetArrayItem(array.get(), 1)->valuestring, Base64(pki_test::Der(leaf.get())));

    // The last row is sound base64 of a bare certificate: decoding succeeds and the failure comes
    // from reading it as a bundle.
    const struct {
        const char* name;
        std::string request;
        uint32_t expected;
    } errors[] = {
        {"no bundle", Request(204, {}), DRAV_E_INVALID_ARGUMENT},
        {"not base64", Request(204, {{"raw", "\"%%%\""}}), DRAV_E_BASE64_DECODE},
        {"not a bundle", Request(204, {{"raw", Quoted(Base64(pki_test::Der(leaf.get())))}}),
         DRAV_E_INVALID_ARGUMENT},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.name);
        const CiAnswer failed = CiCall(e.request);
        EXPECT_EQ(failed.code, CiSigned(e.expected));
        EXPECT_FALSE(failed.hasData);
    }
}

}  // namespace
