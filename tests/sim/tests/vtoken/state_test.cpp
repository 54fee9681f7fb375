// The daemon's state across restarts and crashes, the control tool, and the APDU log.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "KvSimApdus.h"
#include "KvSimMakerIds.h"
#include "KvSimRecord.h"
#include "KvSimTokenFixture.h"
#include "KvSimTokenOps.h"

namespace KvSim {
namespace {

// Changes the token's content and the daemon's device table, then checks what a client or the
// control tool sees afterwards. Tests act through client_, the connection to kPort, or through
// control commands, and read the result back with APDUs, the device list, the log or the state
// directory. Restart replaces both the daemon process and client_, so whatever is found after it
// was stored by the daemon and not held in a session. The last two tests run the control program
// as a child process and judge it by exit status and output.
class StateTest : public CKvSimTokenTest {
protected:
    void Restart(bool crash) {
        client_.reset();
        if (crash) {
            daemon_.Kill();
        } else {
            ASSERT_TRUE(daemon_.Stop());
        }
        ASSERT_TRUE(daemon_.Start());
        client_ = std::make_unique<CKvSimHidClient>();
        ASSERT_EQ(client_->Open(kPort), 0);
    }
};

TEST_F(StateTest, ContentSurvivesARestartAndACrash) {
    const Bytes data = {1, 2, 3, 4, 5};
    const Bytes cert(700, 0x30);
    ASSERT_EQ(Sw(Apdu::SetLabel("kept")), 0x9000);
    ASSERT_EQ(Sw(Apdu::AppCreate("APP", "admin123", 5, "123456", 3, 0xFF)), 0x9000);
    const uint16_t app = OpenApp(*client_, "APP");
    ASSERT_EQ(Sw(Apdu::FileCreate(app, "file", 5, 0xFF, 0xFF)), 0x9000);
    ASSERT_EQ(Sw(Apdu::FileWrite(app, "file", 0, data)), 0x9000);
    ASSERT_EQ(VerifyPin(*client_, app, 1, "123456").sw, 0x9000);
    ASSERT_EQ(Sw(Apdu::CntCreate(app, "C")), 0x9000);
    ASSERT_EQ(Sw(Apdu::CertWrite(app, 1, true, cert)), 0x9000);
    // One wrong PIN of three leaves two tries (63C2), the count the loop looks for. It comes last
    // because creating the container needs the login made just before.
    ASSERT_EQ(VerifyPin(*client_, app, 1, "000000").sw, 0x63C2);

    // Both passes use the same token. The crash pass starts from what the restart has loaded, and
    // the body stores nothing new, since its only creating command is refused.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "after a crash" : "after a restart");
        Restart(crash);
        const Bytes info = Run(Apdu::DevInfo()).data;
        ASSERT_EQ(info.size(), 288u);
        EXPECT_EQ(std::string(info.begin() + 132, info.begin() + 136), "kept");
        EXPECT_EQ(OpenApp(*client_, "APP"), app);
        EXPECT_EQ(Run(Apdu::FileRead(app, "file", 0, 5)).data, data);
        // The answer is a four-byte big-endian length and then the certificate: 0x02BC is 2 * 256
        // + 188 = 700.
        Bytes expected(4 + cert.size());
        expected[2] = 0x02;
        expected[3] = 0xBC;
        std::copy(cert.begin(), cert.end(), expected.begin() + 4);
        EXPECT_EQ(Run(Apdu::CertRead(app, 1, true)).data, expected);
        // The tries left are kept, the verified PIN is not.
        EXPECT_EQ(Run(Apdu::PinInfo(app, 1)).data, Bytes({3, 2, 1}));
        // The name is new, so the refusal comes from the missing login and not from a duplicate
        // container.
        EXPECT_EQ(Sw(Apdu::CntCreate(app, "D")), 0x6982);
    }
    // No temporary file is left behind: the device files and the key of their secrets.
    for (const auto& entry : std::filesystem::directory_iterator(daemon_.StateDir())) {
        if (entry.path().filename() != "state.key") {
            EXPECT_EQ(entry.path().extension(), ".vtoken") << entry.path();
        }
    }
}

// The second device is unplugged before the restart, so its serial must come back with attached=0,
// while the application wiped by the reset must not come back.
TEST_F(StateTest, PluggedStateAndFactoryResetAreKept) {
    Ctl("plug 1-3 serial=SECOND");
    Ctl("unplug 1-3");
    ASSERT_EQ(Sw(Apdu::AppCreate("APP", "admin123", 5, "123456", 3, 0xFF)), 0x9000);
    Ctl("reset 1-2");
    Restart(false);
    EXPECT_EQ(Sw(Apdu::AppList()), 0x6A88);
    const std::string list = Ctl("list");
    const std::string ids = IdWords(MakerIds().vid, MakerIds().pidToken) + " class=03";
    EXPECT_NE(list.find("1-2 " + ids), std::string::npos) << list;
    EXPECT_NE(list.find("1-3 " + ids + " serial=SECOND attached=0"), std::string::npos) << list;
    // The device is known by now, so plugging it without options attaches the stored one again.
    Ctl("plug 1-3");
    CKvSimHidClient second;
    EXPECT_EQ(second.Open("1-3"), 0);
}

TEST_F(StateTest, TriesAreSetThroughTheControlTool) {
    ASSERT_EQ(Sw(Apdu::AppCreate("APP", "admin123", 5, "123456", 3, 0xFF)), 0x9000);
    const uint16_t app = OpenApp(*client_, "APP");
    Ctl("tries 1-2 user APP 1");
    Ctl("tries 1-2 device 0");
    EXPECT_EQ(Run(Apdu::PinInfo(app, 1)).data, Bytes({3, 1, 1}));
    // The single try left is used up here, hence a count of zero in the status.
    EXPECT_EQ(VerifyPin(*client_, app, 1, "000000").sw, 0x63C0);
    EXPECT_EQ(VerifyPin(*client_, 0, 5, "1234567812345678").sw, 0x6983);
    std::string reply;
    EXPECT_FALSE(daemon_.Ctl("tries 1-2 user APP 4", &reply));  // above the maximum
    EXPECT_FALSE(daemon_.Ctl("tries 1-2 user NONE 1", &reply));
}

TEST_F(StateTest, ApduLogShowsTheExchangesButNoPin) {
    // The log must be empty here, because the application's creation is expected at its very
    // start.
    Ctl("log 1-2 clear");
    ASSERT_EQ(Sw(Apdu::AppCreate("APP", "AdminPIN-77", 5, "UserPIN-42", 3, 0xFF)), 0x9000);
    const uint16_t app = OpenApp(*client_, "APP");
    ASSERT_EQ(VerifyPin(*client_, app, 1, "UserPIN-42").sw, 0x9000);
    ASSERT_EQ(ChangePin(*client_, app, 1, "UserPIN-42", "NewPIN-99").sw, 0x9000);
    const std::string log = Ctl("log 1-2");
    // Class 80, instruction 20, two zero parameters, the three-byte length 000050 (80 bytes), then
    // "APP" and its zero byte.
    EXPECT_EQ(log.rfind("8020000000005041505000", 0), 0u) << log;
    EXPECT_NE(log.find(std::string(32, '*')), std::string::npos);  // a PIN field
    EXPECT_NE(log.find("80260000000003415050 -> "), std::string::npos);
    // The log writes bytes in hex, so a search for the plain text would pass even with a PIN in
    // it.
    for (const std::string pin : {"AdminPIN-77", "UserPIN-42", "NewPIN-99"}) {
        EXPECT_EQ(log.find(ToHex(Bytes(pin.begin(), pin.end()))), std::string::npos) << pin;
    }
}

// Output and exit status of the real control program.
int RunCtl(const std::string& socket, const std::string& args, std::string* output) {
    // The shell splits args into words, and error output is merged in because the tests look for
    // messages there.
    const std::string command =
        std::string(VtokenctlPath()) + " --socket " + socket + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    output->clear();
    char buf[256];
    // Everything is read before pclose, so the program cannot stall on a full pipe while it is
    // being waited for.
    while (fgets(buf, sizeof(buf), pipe) != nullptr) {
        *output += buf;
    }
    const int status = pclose(pipe);
    // -1 lies outside the range of exit statuses, so a program ended by a signal is not mistaken
    // for one that failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(StateTest, VtokenctlProgramDrivesTheDaemon) {
    std::string out;
    EXPECT_EQ(RunCtl(daemon_.Socket(), "plug 3-1 serial=CTL1", &out), 0) << out;
    EXPECT_EQ(RunCtl(daemon_.Socket(), "list", &out), 0);
    const std::string ids = IdWords(MakerIds().vid, MakerIds().pidToken);
    EXPECT_NE(out.find("3-1 " + ids + " class=03 serial=CTL1 attached=1"), std::string::npos)
        << out;
    EXPECT_EQ(RunCtl(daemon_.Socket(), "plug 3-1 class=0B", &out), 1);
    EXPECT_NE(out.find("options apply only to a new device"), std::string::npos) << out;
    EXPECT_EQ(RunCtl(daemon_.Socket(), "frobnicate 3-1", &out), 1);
    EXPECT_EQ(RunCtl(daemon_.Socket(), "", &out), 2);  // usage
    EXPECT_EQ(RunCtl(daemon_.Socket() + ".none/socket", "list", &out), 1);
    EXPECT_NE(out.find("no daemon listens"), std::string::npos) << out;
}

// A shell's "vtokend ... &" followed by a vtokenctl line: the tool waits for the daemon.
TEST_F(StateTest, VtokenctlWaitsForADaemonStartedJustBefore) {
    CKvSimDaemonProcess later;
    // The async policy matters: a deferred call would run only at get(), after the daemon is up.
    // If Start fails, the future's destructor still waits for the thread before later is
    // destroyed.
    auto listed = std::async(std::launch::async, [&] {
        std::string out;
        return RunCtl(later.Socket(), "list", &out);
    });
    ASSERT_TRUE(later.Start());
    EXPECT_EQ(listed.get(), 0);
}

}  // namespace
}  // namespace KvSim
