// GnuTLS's tools against the token library, as every GnuTLS program reaches a module through
// p11-kit (which initialises it with CKF_LIBRARY_CANT_CREATE_OS_THREADS): the token is listed,
// its RSA signing key passes p11tool's signing test, and certtool issues a self-signed
// certificate with it that the openssl command verifies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeliverChild.h"
#include "DeliverToken.h"
#include "P11Road.h"

namespace {

using KvDeliver::CDeliverToken;

constexpr int kToolSeconds = 120;

// A PKCS#11 URI's percent-encoded bytes.
std::string UriBytes(const std::string& bytes) {
    const std::string hex = KvDeliver::Hex(bytes);
    std::string encoded;
    for (size_t i = 0; i < hex.size(); i += 2) {
        encoded += "%" + hex.substr(i, 2);
    }
    return encoded;
}

class GnuTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { token_ = new CDeliverToken("rsa"); }
    static void TearDownTestSuite() {
        delete token_;
        token_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(token_->Ready()); }

    // A GnuTLS tool with the library as its provider; the exit code, output in *output.
    static int Tool(const std::string& tool, const std::vector<std::string>& args,
                    std::string* output) {
        std::vector<std::string> argv = {tool, "--provider", KV_MODULE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = token_->ClientEnv();
        env.push_back(std::string("GNUTLS_PIN=") + KvP11Road::kUserPin);
        return KvDeliver::RunTool(argv, env, kToolSeconds, output);
    }
    static std::string SigningKey(const char* type) {
        return "pkcs11:id=" + UriBytes(KvP11Road::kRsaSignId) + ";type=" + type;
    }

    static CDeliverToken* token_;
};

CDeliverToken* GnuTls::token_ = nullptr;

TEST_F(GnuTls, ListsTheToken) {
    std::string output;
    ASSERT_EQ(Tool("p11tool", {"--list-tokens"}, &output), 0) << output;
    EXPECT_NE(output.find("Type: Hardware token"), std::string::npos) << output;
    EXPECT_NE(output.find("Flags: RNG, Requires login"), std::string::npos) << output;
}

TEST_F(GnuTls, SignsWithTheTokensKey) {
    std::string output;
    ASSERT_EQ(Tool("p11tool", {"--login", "--test-sign", SigningKey("private")}, &output), 0)
        << output;
    EXPECT_NE(output.find("Verifying against public key in the token... ok"), std::string::npos)
        << output;
}

TEST_F(GnuTls, CertToolSelfSignsWithATokenKey) {
    if (std::string(KV_TOOL_PRELOAD).find("asan") != std::string::npos) {
        // Seen with no token library at all: certtool's exit hangs in libp11-kit's destructor
        // (freelocale waits on glibc's setlocale lock) when the ASan runtime is preloaded.
        GTEST_SKIP() << "certtool does not end under a preloaded ASan runtime; the Release build "
                        "runs this";
    }
    const std::string templateFile = token_->Path("self.cfg");
    ASSERT_TRUE(KvDeliver::WriteFile(
        templateFile,
        "cn = \"token self-signed\"\nserial = 7\nexpiration_days = 30\nsigning_key\n"));
    const std::string certificate = token_->Path("self.pem");
    std::string output;
    ASSERT_EQ(
        Tool("certtool",
             {"--generate-self-signed", "--load-privkey", SigningKey("private"), "--load-pubkey",
              SigningKey("public"), "--template", templateFile, "--outfile", certificate},
             &output),
        0)
        << output;
    // Signed by the token's key: it verifies under itself, and carries the token's public key.
    ASSERT_EQ(token_->Openssl({"verify", "-CAfile", certificate, certificate}, &output), 0)
        << output;
    std::string issued;
    std::string tokens;
    ASSERT_EQ(token_->Openssl({"x509", "-in", certificate, "-pubkey", "-noout"}, &issued), 0);
    const std::string tokenCertificate = token_->Path("token.der");
    ASSERT_EQ(token_->Pkcs11Tool({"--read-object", "--type", "cert", "--id",
                                  KvDeliver::Hex(KvP11Road::kRsaSignId), "-o", tokenCertificate},
                                 &output),
              0)
        << output;
    ASSERT_EQ(
        token_->Openssl({"x509", "-inform", "der", "-in", tokenCertificate, "-pubkey", "-noout"},
                        &tokens),
        0);
    EXPECT_EQ(issued, tokens);
}

}  // namespace
