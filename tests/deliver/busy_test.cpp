// The token's interface claimed by another program (a process holding it on a libusb handle of
// its own, as another user's process does during its own calls, or a program that keeps it), or
// its device lock kept by a stopped process of the user: the user's calls wait for it within
// their bound and then answer "busy" in each face's words, never "removed" nor a vendor code; the
// token stays listed, and once the other lets go the same processes sign and list again. A data
// call that meets the busy token ends its operation. A lock on the device file by a user who may
// only read it holds nobody up.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// What a call waits in all for a token another process keeps, and what a user's call may take
// (a fresh process's listing, login and signature included) while a reader locks the file.
constexpr int kCallBoundMs = 10000;
constexpr int kUnhinderedMs = 2000;

class Busy : public KvDeliver::CDeliverClientTest {};

// Milliseconds since `start`.
long long Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// A helper's answer to one line, and how long it took.
std::string TimedAsk(KvDeliver::CChildLines& helper, const std::string& line, long long* ms) {
    const auto start = std::chrono::steady_clock::now();
    std::string answer = Ask(helper, line);
    *ms = Since(start);
    return answer;
}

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

// A process of the user that keeps the token's device lock (SKF_LockDev) and is stopped: the
// others' calls answer "busy" within their bound, not after the stop.
TEST_F(Busy, AStoppedHolderOfTheDeviceLockCostsOthersOneBoundPerCall) {
    auto p11 = Client({"hold"});
    auto skf = Client({"skf"});
    ASSERT_EQ(Ask(*p11, "sign"), "ok");
    ASSERT_EQ(Ask(*skf, "containers"), "containers rsa-1");
    auto holder = Client({"hold"});
    ASSERT_EQ(Ask(*holder, "lockdev"), "locked");
    holder->Kill(SIGSTOP);

    // A failed signature also closes its session: two calls that need the token.
    struct Call {
        KvDeliver::CChildLines* helper;
        const char* line;
        const char* busy;
        int calls;
    };
    for (const Call& call :
         {Call{p11.get(), "sign", "rv 30", 2}, Call{skf.get(), "containers", "rv a00000f", 1}}) {
        SCOPED_TRACE(call.line);
        long long took = 0;
        EXPECT_EQ(TimedAsk(*call.helper, call.line, &took), call.busy);
        EXPECT_LT(took, kvtest::ScaledMs(call.calls * kCallBoundMs + kUnhinderedMs));
    }

    holder->Kill(SIGKILL);  // its lock goes with it
    holder->Wait(60);
    EXPECT_EQ(Ask(*p11, "sign"), "ok");
    EXPECT_EQ(Ask(*skf, "containers"), "containers rsa-1");
    for (KvDeliver::CChildLines* helper : {p11.get(), skf.get()}) {
        EXPECT_TRUE(helper->WriteLine("quit"));
        EXPECT_EQ(helper->Wait(60), 0);
    }
}

// How a user who may only read the token's device file locks it.
enum class EnReaderLock { kFlock, kReadLock };

struct ReaderCase {
    const char* what;
    EnReaderLock lock;
};

// A process of another user that locks the file, through a descriptor open for reading only,
// until it is killed.
class CReader {
public:
    CReader(const std::string& file, EnReaderLock lock) {
        KvUsers::CSignal locked;
        pid_ = KvUsers::StartAs(KvUsers::kOtherUid, [&] {
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            struct flock fl {};
            fl.l_type = F_RDLCK;
            fl.l_len = 1;
            const bool taken = lock == EnReaderLock::kFlock ? flock(fd, LOCK_EX | LOCK_NB) == 0
                                                            : fcntl(fd, F_OFD_SETLK, &fl) == 0;
            // One that may write the file must not pass for a reader.
            if (!taken || open(file.c_str(), O_RDWR | O_CLOEXEC) >= 0) {
                return 1;
            }
            locked.Go();
            for (;;) {
                pause();
            }
        });
        locked_ = pid_ > 0 && locked.Wait(60);
    }
    ~CReader() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            kvtest::WaitChild(pid_, 10000);
        }
    }
    bool Locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

// Another user who may only read the token's device file locks it: a running signer and a new
// process of the user (its listing, login and signature) go on as if nobody did.
TEST_F(Busy, AReaderOfTheDeviceFileHoldsNobodyUp) {
    if (!KvUsers::CanSwitchUsers()) {
        GTEST_SKIP() << "needs root for another user";
    }
    ASSERT_TRUE(Token().ShareWithAllUsers());
    const std::string file = Token().Daemon().DeviceFile();
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(chmod(file.c_str(), 0644), 0) << "the user's own file, the others' to read";
    auto signer = Client({"hold"});
    ASSERT_EQ(Ask(*signer, "sign"), "ok");
    for (const ReaderCase& c : {ReaderCase{"flock", EnReaderLock::kFlock},
                                ReaderCase{"read lock", EnReaderLock::kReadLock}}) {
        SCOPED_TRACE(c.what);
        const CReader reader(file, c.lock);
        ASSERT_TRUE(reader.Locked());
        for (int i = 0; i < 3; ++i) {
            long long took = 0;
            EXPECT_EQ(TimedAsk(*signer, "sign", &took), "ok");
            EXPECT_LT(took, kvtest::ScaledMs(kUnhinderedMs));
        }
        const auto start = std::chrono::steady_clock::now();
        auto fresh = Client({"sign", "1"});
        std::string last;
        EXPECT_TRUE(KvDeliver::ReadUntil(*fresh, "done", &last)) << last;
        EXPECT_LT(Since(start), kvtest::ScaledMs(kUnhinderedMs));
        EXPECT_EQ(fresh->Wait(60), 0);
    }
    EXPECT_TRUE(signer->WriteLine("quit"));
    EXPECT_EQ(signer->Wait(60), 0);
}

}  // namespace
