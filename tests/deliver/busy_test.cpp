// The token's interface claimed by another program (a process holding it on a libusb handle of
// its own, as another user's process does during its own calls, or a program that keeps it):
// the user's calls wait for it a while and then answer "busy" in each face's words, never
// "removed" nor a vendor code; the token stays listed, and once the other lets go the same
// processes sign and list again. A data call that meets the busy token ends its operation.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "DeliverClients.h"
#include "KvSimHidClient.h"
#include "KvTestWait.h"
#include "KvUsers.h"

namespace {

using KvDeliver::Ask;

// Longer than the library trusts what it read of a token without looking at the token again
// (800 ms, the README says).
constexpr auto kTrustRunsOut = std::chrono::milliseconds(850);

class Busy : public KvDeliver::CDeliverClientTest {};

// A process that claims the token's interface and keeps it until it is killed.
class COtherProgram {
public:
    COtherProgram() {
        KvUsers::CSignal claimed;
        pid_ = fork();
        if (pid_ == 0) {
            KvSim::CKvSimHidClient other;
            if (other.Open(KvDeliver::kPort) != 0) {
                _exit(1);
            }
            claimed.Go();
            for (;;) {
                pause();
            }
        }
        claimed_ = pid_ > 0 && claimed.Wait(60);
    }
    ~COtherProgram() { LetGo(); }
    bool Claimed() const { return claimed_; }
    // Ends it, and its claim with it.
    void LetGo() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            kvtest::WaitChild(pid_, 10000);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    bool claimed_ = false;
};

TEST_F(Busy, AnInterfaceClaimedByAnotherProgramIsBusyNotRemoved) {
    auto p11 = Client({"hold"});
    auto skf = Client({"skf"});
    ASSERT_EQ(Ask(*p11, "sign"), "ok");
    ASSERT_EQ(Ask(*skf, "containers"), "containers rsa-1");

    COtherProgram other;
    ASSERT_TRUE(other.Claimed());
    EXPECT_EQ(Ask(*p11, "sign"), "rv 30") << "CKR_DEVICE_ERROR";
    EXPECT_EQ(Ask(*skf, "containers"), "rv a00000f") << "SAR_TIMEOUTERR";
    EXPECT_EQ(Ask(*p11, "slots"), "slots 1") << "the token stays listed";
    EXPECT_EQ(Ask(*p11, "sign"), "rv 30");

    other.LetGo();
    EXPECT_EQ(Ask(*p11, "sign"), "ok");
    EXPECT_EQ(Ask(*skf, "containers"), "containers rsa-1");
    for (KvDeliver::CChildLines* helper : {p11.get(), skf.get()}) {
        EXPECT_TRUE(helper->WriteLine("quit"));
        EXPECT_EQ(helper->Wait(60), 0);
    }
}

// A signature begun a while before the other program took the interface (long enough for what the
// signer read of the token to need a look at it again): its data call answers busy and ends the
// operation, so that the application signs in the same session once the token is free.
TEST_F(Busy, ADataCallThatMeetsTheClaimedInterfaceEndsItsOperation) {
    auto p11 = Client({"hold"});
    ASSERT_EQ(Ask(*p11, "sign"), "ok");
    ASSERT_EQ(Ask(*p11, "begin"), "ok");
    COtherProgram other;
    ASSERT_TRUE(other.Claimed());
    std::this_thread::sleep_for(kTrustRunsOut);
    EXPECT_EQ(Ask(*p11, "finish"), "rv 30") << "CKR_DEVICE_ERROR";

    other.LetGo();
    EXPECT_EQ(Ask(*p11, "begin"), "ok") << "not CKR_OPERATION_ACTIVE";
    EXPECT_EQ(Ask(*p11, "finish"), "ok");
    EXPECT_TRUE(p11->WriteLine("quit"));
    EXPECT_EQ(p11->Wait(60), 0);
}

// A process that starts while the other program keeps the interface cannot read the token yet:
// PKCS#11 lists it all the same (a call that needs it answers busy), SKF's device listing says
// busy rather than leave the token out (an application would find no name to connect to); once
// the other let go the same PKCS#11 process signs, and a new process lists it.
TEST_F(Busy, AProcessStartedWhileTheInterfaceIsClaimedFindsTheTokenBusyNotMissing) {
    COtherProgram other;
    ASSERT_TRUE(other.Claimed());
    auto p11 = Client({"hold"});
    EXPECT_EQ(Ask(*p11, "slots"), "slots 1") << "the busy token is left out";
    EXPECT_EQ(Ask(*p11, "sign"), "rv 30") << "CKR_DEVICE_ERROR";
    auto early = Client({"skf"});
    EXPECT_EQ(Ask(*early, "containers"), "rv a00000f") << "SAR_TIMEOUTERR from SKF_EnumDev";
    EXPECT_EQ(early->Wait(60), 1);

    other.LetGo();
    EXPECT_EQ(Ask(*p11, "sign"), "ok");
    EXPECT_TRUE(p11->WriteLine("quit"));
    EXPECT_EQ(p11->Wait(60), 0);
    auto later = Client({"skf"});
    EXPECT_EQ(Ask(*later, "containers"), "containers rsa-1");
    EXPECT_TRUE(later->WriteLine("quit"));
    EXPECT_EQ(later->Wait(60), 0);
}

// Another process keeps the token's device lock through SKF_LockDev, as one inside a long call
// does (a signature waiting for the user to confirm on the device): a new pkcs11-tool lists the
// token present and described within the listing's bound, without waiting for that process, and
// one that lists objects picks the token rather than report that there is none.
TEST_F(Busy, ATokenAnotherProcessKeepsIsListedPresentByANewProcess) {
    auto keeper = Client({"hold"});
    ASSERT_EQ(Ask(*keeper, "lockdev"), "locked");

    std::string listed;
    const kvtest::CWait listing("pkcs11-tool -L beside the kept token", 20000);
    EXPECT_EQ(Token().Pkcs11Tool({"-L"}, &listed), 0) << listed;
    EXPECT_TRUE(listing.Within());
    EXPECT_NE(listed.find("token label"), std::string::npos) << listed;
    EXPECT_NE(listed.find("token initialized"), std::string::npos) << listed;

    // The tool tells its choice of slot on its error stream, before it waits for the token.
    KvDeliver::CChildLines objects(
        {"sh", "-c", std::string("exec pkcs11-tool --module ") + KV_MODULE_PATH + " -O 2>&1"},
        Token().ClientEnv());
    ASSERT_TRUE(objects.Started());
    std::string line;
    EXPECT_TRUE(objects.ReadLine(KvDeliver::kLineMs, &line));
    EXPECT_EQ(line.rfind("Using slot", 0), 0u) << line;

    EXPECT_TRUE(keeper->WriteLine("quit"));
    EXPECT_EQ(keeper->Wait(60), 0);
    objects.Wait(60);
}

}  // namespace
