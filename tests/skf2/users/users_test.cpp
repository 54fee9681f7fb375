// libdrav_1r99 as several local users meet it, each process loading the built library: another
// user holding the family's old lock file holds up no one; a process stopped in the middle of a
// signature holds up another user not at all and the user's own processes for the lock's bound
// at most; a token that answers nothing but "busy" costs a call a few seconds, not minutes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "KvSimDaemonProcess.h"
#include "KvTestWait.h"
#include "skf2/apdu/Skf2Lock.h"
#include "Skf2Users.h"
#include "SkfLib.h"

namespace {

using Skf2Test::CSkf2Signal;
using Skf2Test::kOtherUid;
using Skf2Test::kThirdUid;
using Skf2Test::kVictimUid;

constexpr int kChildSec = 120;
constexpr const char* kPort = "1-2";
constexpr const char* kUserPin = "11223344";
// Longer than any call that waits for nothing, shorter than the device lock's bound: not scaled,
// and so timed around the calls alone, not the start of their process.
constexpr auto kPrompt = std::chrono::milliseconds(SKF2_LOCK_WAIT_MS - 2000);

// Whether the calls since `start` took less than kPrompt: they waited for nothing.
bool PromptSince(std::chrono::steady_clock::time_point start) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (took >= kPrompt) {
        std::fprintf(stderr, "the calls took %lld ms\n", static_cast<long long>(took.count()));
    }
    return took < kPrompt;
}

// The virtual token of a scenario, which every user of the scenario may reach.
struct Bus {
    KvSim::CKvSimDaemonProcess daemon;
    std::string serial;

    bool Start() {
        if (!daemon.Start()) {
            return false;
        }
        const std::string socket = daemon.Socket();
        chmod(socket.substr(0, socket.rfind('/')).c_str(), 0755);
        chmod(socket.c_str(), 0666);
        std::string list;
        if (!daemon.Ctl(std::string("plug ") + kPort +
                        " family=2 transport=bulk app=APP keys=sm2 userpin=" + kUserPin) ||
            !daemon.Ctl("list", &list)) {
            return false;
        }
        std::istringstream lines(list);
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find(" serial=");
            if (line.compare(0, std::strlen(kPort) + 1, std::string(kPort) + " ") == 0 &&
                at != std::string::npos) {
                serial = line.substr(at + 8, 8);
            }
        }
        return serial.size() == 8;
    }

    unsigned long Commands() {
        std::string reply;
        daemon.Ctl(std::string("stats ") + kPort, &reply);
        const size_t at = reply.find("commands=");
        return at == std::string::npos ? 0 : std::strtoul(reply.c_str() + at + 9, nullptr, 10);
    }
};

// Runs `work` as `uid` with the library loaded.
pid_t StartWithLibrary(uid_t uid, const std::function<int(SkfLib&)>& work) {
    return Skf2Test::StartAs(uid, [work] {
        SkfLib skf;
        std::string why;
        if (!skf.Open(KV_SKF2_LIBRARY, &why)) {
            std::fprintf(stderr, "cannot load: %s\n", why.c_str());
            return 2;
        }
        return work(skf);
    });
}

struct Session {
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER container = nullptr;
};

ULONG LogIn(SkfLib& skf, const std::string& serial, Session* s) {
    ULONG tries = 0;
    ULONG rc = skf.SKF_ConnectDev(const_cast<char*>(serial.c_str()), &s->dev);
    if (rc == SAR_OK) {
        rc = skf.SKF_OpenApplication(s->dev, const_cast<char*>("APP"), &s->app);
    }
    if (rc == SAR_OK) {
        rc = skf.SKF_VerifyPIN(s->app, USER_TYPE, const_cast<char*>(kUserPin), &tries);
    }
    if (rc == SAR_OK) {
        rc = skf.SKF_OpenContainer(s->app, const_cast<char*>("sm2-1"), &s->container);
    }
    return rc;
}

ULONG Sign(SkfLib& skf, const Session& s) {
    BYTE digest[32] = {1, 2, 3};
    ECCSIGNATUREBLOB signature{};
    return skf.SKF_ECCSignData(s.container, digest, sizeof(digest), &signature);
}

// A process of the user that logs in and signs; its result.
int UserSigns(const std::string& serial) {
    const pid_t user = StartWithLibrary(kVictimUid, [&](SkfLib& skf) {
        Session s;
        SCENARIO_CHECK(LogIn(skf, serial, &s) == SAR_OK);
        SCENARIO_CHECK(Sign(skf, s) == SAR_OK);
        return 0;
    });
    return kvtest::WaitChild(user, kChildSec * 1000);
}

// The serial texts SKF_EnumDev lists, joined.
std::string Listed(SkfLib& skf, ULONG* rc) {
    char names[256] = {};
    ULONG size = sizeof(names);
    *rc = skf.SKF_EnumDev(TRUE, names, &size);
    return names;
}

class Skf2Users : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Skf2Test::CanSwitchUsers()) {
            GTEST_SKIP() << "needs root to run processes as other users";
        }
    }
};

// Another user made "/tmp/zevoded" and holds it: the user lists, logs in and signs at once.
TEST_F(Skf2Users, AnotherUserHoldingTheOldLockFileHoldsUpNoOne) {
    EXPECT_EQ(0, Skf2Test::RunIsolated(
                     [] {
                         Bus bus;
                         SCENARIO_CHECK(bus.Start());
                         CSkf2Signal holding;
                         const pid_t other = Skf2Test::StartAs(kOtherUid, [&] {
                             const int fd = open(SKF2_SHARED_LOCK_FILE, O_RDONLY | O_CREAT, 0644);
                             SCENARIO_CHECK(fd >= 0 && flock(fd, LOCK_EX) == 0);
                             holding.Go();
                             pause();
                             return 0;
                         });
                         SCENARIO_CHECK(holding.Wait(kChildSec));
                         const pid_t user = StartWithLibrary(kVictimUid, [&](SkfLib& skf) {
                             const auto start = std::chrono::steady_clock::now();
                             ULONG rc = 0;
                             SCENARIO_CHECK(Listed(skf, &rc) == bus.serial && rc == SAR_OK);
                             Session s;
                             SCENARIO_CHECK(LogIn(skf, bus.serial, &s) == SAR_OK);
                             SCENARIO_CHECK(Sign(skf, s) == SAR_OK);
                             SCENARIO_CHECK(PromptSince(start));
                             return 0;
                         });
                         const int done = kvtest::WaitChild(user, kChildSec * 1000);
                         kill(other, SIGKILL);
                         return done;
                     },
                     kChildSec));
}

// A signer stopped while the card works on its signature keeps the token (its connection and
// the user's device lock). Another user's listing is not held up at all; the user's own calls
// wait the lock's bound at most and answer SAR_TIMEOUTERR; once the signer is gone, the user
// signs again.
TEST_F(Skf2Users, AStoppedSignerHoldsUpOnlyItsUsersCallsAndThoseBoundedly) {
    EXPECT_EQ(
        0, Skf2Test::RunIsolated(
               [] {
                   Bus bus;
                   SCENARIO_CHECK(bus.Start());
                   CSkf2Signal loggedIn;
                   CSkf2Signal sign;
                   const pid_t signer = StartWithLibrary(kVictimUid, [&](SkfLib& skf) {
                       Session s;
                       SCENARIO_CHECK(LogIn(skf, bus.serial, &s) == SAR_OK);
                       loggedIn.Go();
                       sign.Wait(kChildSec);
                       Sign(skf, s);
                       return 0;
                   });
                   SCENARIO_CHECK(loggedIn.Wait(kChildSec));
                   const unsigned long before = bus.Commands();
                   SCENARIO_CHECK(bus.daemon.Ctl(std::string("fault ") + kPort + " delay 100000"));
                   sign.Go();
                   SCENARIO_CHECK(kvtest::WaitUntil(
                       "the signer's command at the card", 60000,
                       [&] { return bus.Commands() != before; }, 10));
                   kill(signer, SIGSTOP);

                   const pid_t other = StartWithLibrary(kThirdUid, [](SkfLib& skf) {
                       const auto start = std::chrono::steady_clock::now();
                       ULONG rc = 0;
                       Listed(skf, &rc);
                       SCENARIO_CHECK(PromptSince(start));
                       SCENARIO_CHECK(rc == SAR_OK);
                       return 0;
                   });
                   SCENARIO_CHECK(kvtest::WaitChild(other, kChildSec * 1000) == 0);
                   const pid_t same = StartWithLibrary(kVictimUid, [&](SkfLib& skf) {
                       // The listing leaves the kept token out; a connection to it is refused
                       // as busy.
                       ULONG rc = 0;
                       SCENARIO_CHECK(Listed(skf, &rc).empty() && rc == SAR_OK);
                       DEVHANDLE dev = nullptr;
                       SCENARIO_CHECK(skf.SKF_ConnectDev(const_cast<char*>(bus.serial.c_str()),
                                                         &dev) == SAR_TIMEOUTERR);
                       return 0;
                   });
                   SCENARIO_CHECK(kvtest::WaitChild(same, kChildSec * 1000) == 0);

                   kill(signer, SIGKILL);
                   waitpid(signer, nullptr, 0);
                   SCENARIO_CHECK(bus.daemon.Ctl(std::string("fault ") + kPort + " clear"));
                   return UserSigns(bus.serial);
               },
               kChildSec * 2));
}

// A token that answers "busy" to everything: a listing leaves it out and a signature fails,
// each within a few seconds of waiting, and the token serves again once it answers.
TEST_F(Skf2Users, APermanentlyBusyTokenCostsACallSecondsNotMinutes) {
    EXPECT_EQ(0, Skf2Test::RunIsolated(
                     [] {
                         Bus bus;
                         SCENARIO_CHECK(bus.Start());
                         CSkf2Signal loggedIn;
                         CSkf2Signal busy;
                         const pid_t user = StartWithLibrary(kVictimUid, [&](SkfLib& skf) {
                             Session s;
                             SCENARIO_CHECK(LogIn(skf, bus.serial, &s) == SAR_OK);
                             loggedIn.Go();
                             busy.Wait(kChildSec);
                             ULONG rc = 0;
                             SCENARIO_CHECK(Listed(skf, &rc).empty() && rc == SAR_OK);
                             SCENARIO_CHECK(Sign(skf, s) != SAR_OK);
                             return 0;
                         });
                         SCENARIO_CHECK(loggedIn.Wait(kChildSec));
                         SCENARIO_CHECK(bus.daemon.Ctl(std::string("fault ") + kPort +
                                                       " busy 1000000000 count=0"));
                         busy.Go();
                         // Two listing passes and a signature of 5 s each, and room for a
                         // loaded machine: far below the minutes of unbounded busy polling.
                         SCENARIO_CHECK(kvtest::WaitChild(user, 60000) == 0);
                         SCENARIO_CHECK(bus.daemon.Ctl(std::string("fault ") + kPort + " clear"));
                         return UserSigns(bus.serial);
                     },
                     kChildSec * 2));
}

}  // namespace
