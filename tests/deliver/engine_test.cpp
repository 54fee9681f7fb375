// OpenSSL's own command with Debian's PKCS#11 engine: a key on the token named by its PKCS#11
// URI signs, and plain openssl verifies with the certificate read from the token.
//
// The engine gives up enumerating private keys at the first key type it does not know (SM2),
// so this token holds RSA containers only.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "DeliverChild.h"
#include "DeliverToken.h"
#include "P11Road.h"

namespace {

using KvDeliver::CDeliverToken;
using KvDeliver::Hex;
using KvDeliver::ReadFile;
using KvDeliver::WriteFile;

// The engine loaded from OpenSSL's configuration, with the token library as its module. It
// logs in with the PIN of the URI.
std::string EngineConfig() {
    return std::string(
               "openssl_conf = openssl_init\n"
               "[openssl_init]\n"
               "engines = engine_section\n"
               "[engine_section]\n"
               "pkcs11 = pkcs11_section\n"
               "[pkcs11_section]\n"
               "engine_id = pkcs11\n"
               "dynamic_path = ") +
           KV_OPENSSL_ENGINES + "/pkcs11.so\nMODULE_PATH = " + KV_MODULE_PATH + "\ninit = 0\n";
}

TEST(OpensslEngine, SignsWithATokenKeyFoundByItsUri) {
    struct stat st {};
    if (stat((std::string(KV_OPENSSL_ENGINES) + "/pkcs11.so").c_str(), &st) != 0)
        GTEST_SKIP() << "libengine-pkcs11-openssl is not installed";
    CDeliverToken token("rsa,rsa1024");
    ASSERT_TRUE(token.Ready());
    const std::string config = token.Path("engine.cnf");
    ASSERT_TRUE(WriteFile(config, EngineConfig()));

    const std::string data = token.Path("message.txt");
    ASSERT_TRUE(WriteFile(data, "signed through the engine"));
    std::string output;
    const std::string digest = token.Path("message.sha256");
    ASSERT_EQ(token.Openssl({"dgst", "-sha256", "-binary", "-out", digest, data}, &output), 0)
        << output;

    struct Case {
        const char* container;
        std::string id;
    };
    const Case cases[] = {{"rsa-1", "rsa-1#1"}, {"rsa1024-2", "rsa1024-2#1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::string uriId;
        const std::string hex = Hex(c.id);
        for (size_t i = 0; i < hex.size(); i += 2) uriId += "%" + hex.substr(i, 2);
        const std::string uri = std::string("pkcs11:object=") + c.container + ";id=" + uriId +
                                ";type=private?pin-value=" + KvP11Road::kUserPin;
        const std::string signature = token.Path(c.id.substr(0, c.id.size() - 2) + ".sig");
        std::vector<std::string> env = token.ClientEnv();
        env.push_back("OPENSSL_CONF=" + config);
        std::vector<std::string> sign = {"openssl",  "pkeyutl",  "-engine",       "pkcs11",
                                         "-keyform", "engine",   "-sign",         "-inkey",
                                         uri,        "-pkeyopt", "digest:sha256", "-in",
                                         digest,     "-out",     signature};
        output.clear();
        ASSERT_EQ(KvDeliver::RunTool(sign, env, 300, &output), 0) << output;

        const std::string cert = token.Path(c.container + std::string(".der"));
        const std::string pem = token.Path(c.container + std::string(".pem"));
        output.clear();
        ASSERT_EQ(
            token.Pkcs11Tool({"--read-object", "--type", "cert", "--id", hex, "-o", cert}, &output),
            0)
            << output;
        output.clear();
        ASSERT_EQ(token.Openssl({"x509", "-inform", "der", "-in", cert, "-out", pem}, &output), 0)
            << output;
        output.clear();
        EXPECT_EQ(token.Openssl({"pkeyutl", "-verify", "-certin", "-inkey", pem, "-pkeyopt",
                                 "digest:sha256", "-in", digest, "-sigfile", signature},
                                &output),
                  0)
            << output;
        EXPECT_NE(output.find("Signature Verified Successfully"), std::string::npos) << output;
    }
}

}  // namespace
