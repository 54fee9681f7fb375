// OpenSC's pkcs11-tool writes, reads back and deletes token objects through the test module on
// the virtual token: data objects, and a certificate beside the private key it belongs to.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EncTestUtil.h"
#include "SlotFixture.h"
#include "p11_fixture.h"

namespace {

using KvP11Test::kApp;
using KvP11Test::kUserPin;

struct ToolResult {
    int status = -1;
    std::string output;
};

class Pkcs11ToolObjectsTest : public KvSlotTest::CSlotTest {
protected:
    void SetUp() override {
        CSlotTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        Ctl(std::string("provision ") + KvSlotTest::kPort + " app=" + kApp +
            " userpin=" + kUserPin + " keys=rsa,sm2");
        ASSERT_NE(std::getenv("KV_PKCS11_TOOL"), nullptr);
        ASSERT_NE(std::getenv("KV_P11_MODULE"), nullptr);
    }

    // pkcs11-tool with the module, logged in as the user, in a process of its own (no shell).
    ToolResult Tool(std::vector<std::string> args) {
        char id[16];
        snprintf(id, sizeof(id), "%08x", Config().productId);
        std::vector<std::string> argv = {std::getenv("KV_PKCS11_TOOL"),
                                         "--module",
                                         std::getenv("KV_P11_MODULE"),
                                         "--login",
                                         "--pin",
                                         kUserPin};
        argv.insert(argv.end(), args.begin(), args.end());
        int out[2];
        ToolResult result;
        if (pipe(out) != 0) {
            return result;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);
            close(out[0]);
            setenv("KV_TEST_PRODUCT_ID", id, 1);
            Sanitised();
            std::vector<char*> raw;
            for (std::string& a : argv) {
                raw.push_back(a.data());
            }
            raw.push_back(nullptr);
            execv(raw[0], raw.data());
            _exit(127);
        }
        close(out[1]);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(out[0], buffer, sizeof(buffer))) > 0) {
            result.output.append(buffer, static_cast<size_t>(n));
        }
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    OpensslDir openssl_;

private:
    // A module built with the sanitizers needs their runtime in the client process.
    static void Sanitised() {
#if defined(__SANITIZE_ADDRESS__)
        std::string preload;
        for (const char* lib : {"libasan.so", "libubsan.so"}) {
            const std::string query = std::string("gcc -print-file-name=") + lib;
            FILE* p = popen(query.c_str(), "r");
            char path[512] = {};
            if (p != nullptr && fgets(path, sizeof(path), p) != nullptr) {
                std::string s(path);
                s.erase(s.find_last_not_of("\n") + 1);
                preload += (preload.empty() ? "" : " ") + s;
            }
            if (p != nullptr) {
                pclose(p);
            }
        }
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
    }
};

TEST_F(Pkcs11ToolObjectsTest, DataObjectsAreWrittenReadAndDeleted) {
    ASSERT_TRUE(openssl_.Run("rand -out data.bin 300"));
    const struct {
        const char* label;
        bool isPrivate;
    } cases[] = {{"tool public data", false}, {"tool private data", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> write = {
            "--write-object", openssl_.Path("data.bin"), "--type", "data", "--label", c.label};
        if (c.isPrivate) {
            write.push_back("--private");
        }
        ToolResult run = Tool(write);
        ASSERT_EQ(run.status, 0) << run.output;
        run = Tool({"--read-object", "--type", "data", "--label", c.label, "--output-file",
                    openssl_.Path("back.bin")});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(openssl_.Read("back.bin"), openssl_.Read("data.bin"));
        run = Tool({"--delete-object", "--type", "data", "--label", c.label});
        ASSERT_EQ(run.status, 0) << run.output;
        run = Tool({"--read-object", "--type", "data", "--label", c.label, "--output-file",
                    openssl_.Path("gone.bin")});
        EXPECT_NE(run.status, 0) << run.output;
    }
}

TEST_F(Pkcs11ToolObjectsTest, CertificateBesideItsKeyIsWrittenReadAndDeleted) {
    ASSERT_TRUE(openssl_.Run("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem"));
    ASSERT_TRUE(openssl_.Run("pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key.der"));
    ASSERT_TRUE(
        openssl_.Run("req -x509 -new -key key.pem -sha256 -subj /CN=tool -days 30 "
                     "-outform DER -out cert.der"));
    // The edition's labels place both in container "RSA1"; "RSA1#1" names its signing key spec.
    const std::string idHex = "525341312331";
    ToolResult run = Tool({"--write-object", openssl_.Path("key.der"), "--type", "privkey",
                           "--label", "VELTO_PKCS11_PRI_SIG", "--id", idHex});
    ASSERT_EQ(run.status, 0) << run.output;
    run = Tool({"--write-object", openssl_.Path("cert.der"), "--type", "cert", "--label",
                "VELTO_PKCS11_CERT_SIG", "--id", idHex});
    ASSERT_EQ(run.status, 0) << run.output;
    run = Tool({"--read-object", "--type", "cert", "--label", "VELTO_PKCS11_CERT_SIG",
                "--output-file", openssl_.Path("back.der")});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(openssl_.Read("back.der"), openssl_.Read("cert.der"));
    run = Tool({"--delete-object", "--type", "cert", "--label", "VELTO_PKCS11_CERT_SIG"});
    ASSERT_EQ(run.status, 0) << run.output;
    run = Tool({"--read-object", "--type", "cert", "--label", "VELTO_PKCS11_CERT_SIG",
                "--output-file", openssl_.Path("gone.der")});
    EXPECT_NE(run.status, 0) << run.output;
}

}  // namespace
