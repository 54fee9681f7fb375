// pkcs11-tool, a real client in processes of its own, uses the mechanisms of the provider on the
// virtual token; the openssl command is the other side of every signature and cipher text.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "SlotFixture.h"

namespace {

constexpr const char* kUserPin = "123456";
// The edition's key ids: the container's name and "#1" for its signing key, "#2" for its
// exchange key (hexadecimal, as pkcs11-tool takes them).
constexpr const char* kRsaSign = "7273612d312331";      // rsa-1#1
constexpr const char* kRsaExchange = "7273612d312332";  // rsa-1#2
constexpr const char* kSm2Sign = "736d322d322331";      // sm2-2#1

struct Outcome {
    int status = -1;
    std::string output;
};

class CMechToolTest : public KvSlotTest::CSlotTest {
protected:
    void SetUp() override {
        CSlotTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        Ctl(std::string("provision ") + KvSlotTest::kPort + " app=VeltoRsa userpin=" + kUserPin +
            " keys=rsa,sm2");
        char pattern[] = "/tmp/p11tool.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        std::ofstream(File("data")) << std::string(1000, 'd') << "the message";
    }
    void TearDown() override {
        Shell("rm -rf " + dir_);
        CSlotTest::TearDown();
    }

    std::string File(const std::string& name) const { return dir_ + "/" + name; }

    // A shell command line; its exit status and what it wrote.
    static Outcome Shell(const std::string& command) {
        Outcome run;
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        if (pipe == nullptr) {
            return run;
        }
        std::array<char, 4096> buffer;
        size_t n = 0;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
            run.output.append(buffer.data(), n);
        }
        const int status = pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }
    // pkcs11-tool logged in as the user. A sanitizer build of the module needs the sanitizers'
    // runtime in the tool's process.
    Outcome Tool(const std::string& arguments) {
        char id[16];
        snprintf(id, sizeof id, "%08x", Config().productId);
        std::string preload;
#if defined(__SANITIZE_ADDRESS__)
        preload =
            "LD_PRELOAD=\"$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)\" "
            "ASAN_OPTIONS=detect_leaks=0 ";
#endif
        return Shell(preload + "KV_TEST_PRODUCT_ID=" + id + " " + getenv("KV_PKCS11_TOOL") +
                     " --module " + getenv("KV_P11_MODULE") + " --login --pin " + kUserPin + " " +
                     arguments);
    }
    Outcome OpenSsl(const std::string& arguments) {
        return Shell(std::string(getenv("KV_OPENSSL")) + " " + arguments);
    }
    // The public key of a token key as PEM, through its certificate.
    void PublicKeyPem(const std::string& id, const std::string& pem) {
        const Outcome read =
            Tool("--read-object --type cert --id " + id + " -o " + File(pem + ".der"));
        ASSERT_EQ(0, read.status) << read.output;
        const Outcome convert = OpenSsl("x509 -inform DER -in " + File(pem + ".der") +
                                        " -pubkey -noout -out " + File(pem));
        ASSERT_EQ(0, convert.status) << convert.output;
    }
    std::string Contents(const std::string& name) {
        std::ifstream in(File(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
};

TEST_F(CMechToolTest, RsaSignaturesVerifyInOpenSslAndBack) {
    ASSERT_NO_FATAL_FAILURE(PublicKeyPem(kRsaSign, "rsa.pem"));
    Outcome run = Tool(std::string("--sign -m SHA256-RSA-PKCS --id ") + kRsaSign + " -i " +
                       File("data") + " -o " + File("sig"));
    ASSERT_EQ(0, run.status) << run.output;
    run = OpenSsl("dgst -sha256 -verify " + File("rsa.pem") + " -signature " + File("sig") + " " +
                  File("data"));
    EXPECT_EQ(0, run.status) << run.output;
    run = Tool(std::string("--verify -m SHA256-RSA-PKCS --id ") + kRsaSign + " -i " + File("data") +
               " --signature-file " + File("sig"));
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Signature is valid")) << run.output;
}

// (This pkcs11-tool encrypts with secret keys only; RSA encryption is tested through the
// function list.)
TEST_F(CMechToolTest, OpenSslCipherTextsDecryptOnTheToken) {
    ASSERT_NO_FATAL_FAILURE(PublicKeyPem(kRsaExchange, "rsa2.pem"));
    std::ofstream(File("secret")) << "a short secret";
    Outcome run = OpenSsl("pkeyutl -encrypt -pubin -inkey " + File("rsa2.pem") + " -in " +
                          File("secret") + " -out " + File("enc"));
    ASSERT_EQ(0, run.status) << run.output;
    run = Tool(std::string("--decrypt -m RSA-PKCS --id ") + kRsaExchange + " -i " + File("enc") +
               " -o " + File("dec"));
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ("a short secret", Contents("dec"));
}

TEST_F(CMechToolTest, Sm2SignaturesWithTheVendorNumber) {
    ASSERT_NO_FATAL_FAILURE(PublicKeyPem(kSm2Sign, "sm2.pem"));
    Outcome run = Tool(std::string("--sign -m 0x10004 --id ") + kSm2Sign + " -i " + File("data") +
                       " -o " + File("sig"));
    ASSERT_EQ(0, run.status) << run.output;
    run = OpenSsl("dgst -sm3 -verify " + File("sm2.pem") + " -sigopt distid:1234567812345678" +
                  " -signature " + File("sig") + " " + File("data"));
    EXPECT_EQ(0, run.status) << run.output;
}

TEST_F(CMechToolTest, RsaKeyPairGenerationThenSignature) {
    // The edition keeps generated pairs in the containers its fixed labels name.
    Outcome run = Tool(
        "--keypairgen --key-type rsa:2048 --label VELTO_PKCS11_PRI_SIG --id 52534131233"
        "1"
        " --usage-sign");
    ASSERT_EQ(0, run.status) << run.output;
    run = Tool("--read-object --type pubkey --id 525341312331 -o " + File("new.der"));
    ASSERT_EQ(0, run.status) << run.output;
    run = OpenSsl("pkey -pubin -inform DER -in " + File("new.der") + " -out " + File("new.pem"));
    ASSERT_EQ(0, run.status) << run.output;
    run = Tool("--sign -m SHA256-RSA-PKCS --id 525341312331 -i " + File("data") + " -o " +
               File("sig"));
    ASSERT_EQ(0, run.status) << run.output;
    run = OpenSsl("dgst -sha256 -verify " + File("new.pem") + " -signature " + File("sig") + " " +
                  File("data"));
    EXPECT_EQ(0, run.status) << run.output;
}

}  // namespace
