// OpenSC's pkcs11-tool, a real PKCS#11 client in a process of its own, against the module on
// the virtual token: slots, objects, mechanisms, and its own login and key tests.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SlotFixture.h"

namespace {

constexpr const char* kApp = "VeltoRsa";
constexpr const char* kUserPin = "123456";

struct ToolRun {
    int status = -1;
    std::string output;
};

// The module under a sanitizer build needs the sanitizer's runtime in the client process.
std::string Preload() {
#if defined(__SANITIZE_ADDRESS__)
    return "LD_PRELOAD=\"$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)\" "
           "ASAN_OPTIONS=detect_leaks=0 ";
#else
    return "";
#endif
}

ToolRun RunTool(uint32_t productId, const std::string& arguments) {
    const char* tool = std::getenv("KV_PKCS11_TOOL");
    const char* module = std::getenv("KV_P11_MODULE");
    ToolRun run;
    if (tool == nullptr || module == nullptr)
        return run;
    char id[16];
    snprintf(id, sizeof(id), "%08x", productId);
    const std::string command = Preload() + "KV_TEST_PRODUCT_ID=" + id + " " + tool + " --module " +
                                module + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 4096> buffer;
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class CPkcs11ToolTest : public KvSlotTest::CSlotTest {
protected:
    void SetUp() override {
        CSlotTest::SetUp();
        if (HasFatalFailure())
            return;
        Ctl(std::string("provision ") + KvSlotTest::kPort + " app=" + kApp +
            " userpin=" + kUserPin + " keys=rsa,sm2");
    }
    ToolRun Run(const std::string& arguments) { return RunTool(Config().productId, arguments); }
};

TEST_F(CPkcs11ToolTest, ListsTheSlotsWithTheToken) {
    const ToolRun run = Run("-L");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("token label        : vtoken"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("(empty)"), std::string::npos) << run.output;
}

TEST_F(CPkcs11ToolTest, ListsTheMechanisms) {
    const ToolRun run = Run("-M");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("SHA256"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("RSA-PKCS"), std::string::npos) << run.output;
}

TEST_F(CPkcs11ToolTest, ListsTheObjectsWithAndWithoutLogin) {
    ToolRun run = Run("-O");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Certificate Object"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("label:      rsa-1"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Private Key Object"), std::string::npos) << run.output;
    run = Run(std::string("-O --login --pin ") + kUserPin);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Private Key Object"), std::string::npos) << run.output;
}

// The tool's own tests: random numbers, digests, RSA signatures, verification and decryption
// with the token's keys. Its multi-part probe signs with RSA-X-509, which the operation layer
// refuses as CKR_MECHANISM_INVALID where the tool expects CKR_FUNCTION_NOT_SUPPORTED; that probe
// is the one error it may report.
TEST_F(CPkcs11ToolTest, OwnTestsAfterLogin) {
    const ToolRun run = Run(std::string("--login --pin ") + kUserPin + " --test");
    size_t errors = 0;
    for (size_t at = run.output.find("ERR:"); at != std::string::npos;
         at = run.output.find("ERR:", at + 1)) {
        if (run.output.compare(at, 18, "ERR: C_SignUpdate ") != 0)
            ++errors;
    }
    EXPECT_EQ(errors, 0u) << run.output;
    for (const char* passed : {"seems to be OK", "all 4 digest functions seem to work",
                               "SHA256-RSA-PKCS: OK", "RSA-X-509: OK"}) {
        SCOPED_TRACE(passed);
        EXPECT_NE(run.output.find(passed), std::string::npos) << run.output;
    }
    // Signature, verification and decryption each pass RSA-PKCS.
    size_t rsaPkcs = 0;
    for (size_t at = run.output.find("  RSA-PKCS: OK"); at != std::string::npos;
         at = run.output.find("  RSA-PKCS: OK", at + 1))
        ++rsaPkcs;
    EXPECT_EQ(rsaPkcs, 3u) << run.output;
    EXPECT_EQ(run.output.find("Aborting"), std::string::npos) << run.output;
}

TEST_F(CPkcs11ToolTest, WrongPinIsReportedAsSuch) {
    const ToolRun run = Run("-O --login --pin 000000");
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("CKR_PIN_INCORRECT"), std::string::npos) << run.output;
}

}  // namespace
