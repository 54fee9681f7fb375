// The device lock keeps a user's processes and threads apart, waits a bounded time, is fair to
// a waiter, goes with a holder that dies, and nothing another local user puts in the shared
// places (the family's old lock file "/tmp/zevoded", the user's directory name in /tmp) decides
// whether the user's calls run or wait, or switches the lock off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KvTestWait.h"
#include "skf2/apdu/Skf2Lock.h"
#include "Skf2Users.h"
#include "Skf2UsersFixture.h"

namespace {

using Skf2Test::CSkf2Signal;

constexpr int kChildSec = 60;
constexpr int kShortWaitMs = 300;
// For a holder told to let go, which another process must see and end first.
const int kLetGoMs = kvtest::ScaledMs(kChildSec * 1000);

// A child that takes the lock, says so, and holds it until told to let go.
pid_t StartHolder(CSkf2Signal& holding, CSkf2Signal& letGo) {
    const pid_t child = fork();
    if (child == 0) {
        CSkf2DeviceHold hold;
        if (hold.Acquire() != EnSkf2Hold::kHeld) {
            _exit(1);
        }
        holding.Go();
        letGo.Wait(kChildSec);
        _exit(0);
    }
    return child;
}

TEST(Skf2DeviceLock, AnotherProcessWaitsUntilTheHolderLetsGo) {
    CSkf2Signal holding;
    CSkf2Signal letGo;
    const pid_t child = StartHolder(holding, letGo);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(holding.Wait(kChildSec));
    CSkf2DeviceHold hold;
    EXPECT_EQ(hold.Acquire(kShortWaitMs), EnSkf2Hold::kBusy);
    EXPECT_FALSE(hold.held());
    letGo.Go();
    EXPECT_EQ(hold.Acquire(kLetGoMs), EnSkf2Hold::kHeld);
    EXPECT_EQ(kvtest::WaitChild(child, kChildSec * 1000), 0);
}

TEST(Skf2DeviceLock, AHolderThatDiesLetsGo) {
    CSkf2Signal holding;
    CSkf2Signal never;
    const pid_t child = StartHolder(holding, never);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(holding.Wait(kChildSec));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    CSkf2DeviceHold hold;
    EXPECT_EQ(hold.Acquire(), EnSkf2Hold::kHeld);
}

TEST(Skf2DeviceLock, ThreadsTakeTurns) {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                CSkf2DeviceHold hold;
                if (hold.Acquire() != EnSkf2Hold::kHeld) {
                    ++refused;
                    continue;
                }
                if (++inside != 1) {
                    ++overlaps;
                }
                --inside;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(refused.load(), 0);
}

// A holder that takes the lock again the moment it lets go still lets a waiter in: every one
// of the waiter's turns comes within the bound.
TEST(Skf2DeviceLock, AWaiterGetsItsTurnFromAHolderThatComesBackAtOnce) {
    CSkf2Signal started;
    CSkf2Signal stop;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool told = false;
        for (;;) {
            CSkf2DeviceHold hold;
            if (hold.Acquire() == EnSkf2Hold::kHeld && !told) {
                started.Go();
                told = true;
            }
            if (stop.Wait(0)) {
                _exit(0);
            }
        }
    }
    ASSERT_TRUE(started.Wait(kChildSec));
    for (int i = 0; i < 20; ++i) {
        CSkf2DeviceHold hold;
        EXPECT_EQ(hold.Acquire(), EnSkf2Hold::kHeld) << "turn " << i;
    }
    stop.Go();
    EXPECT_EQ(kvtest::WaitChild(child, kChildSec * 1000), 0);
}

// --- Other local users ---------------------------------------------------------------------

const std::string kVictimDir = "/tmp/drav_1r99." + std::to_string(Skf2Test::kVictimUid);

// What another user leaves in a shared place before the user's processes come.
struct Planted {
    const char* what;
    std::function<void()> plant;  // run as the other user
    bool holdsOldFile;            // the other user then holds "/tmp/zevoded" with flock
};

std::vector<Planted> PlantedCases() {
    const std::string old = SKF2_SHARED_LOCK_FILE;
    return {
        {"another user's /tmp/zevoded, held",
         [old] { close(open(old.c_str(), O_RDONLY | O_CREAT, 0644)); }, true},
        {"another user's 0600 /tmp/zevoded", [old] { close(open(old.c_str(), O_CREAT, 0600)); },
         false},
        {"a directory at /tmp/zevoded", [old] { mkdir(old.c_str(), 0755); }, false},
        {"a dangling link at /tmp/zevoded", [old] { (void)!symlink("/tmp/none", old.c_str()); },
         false},
        {"another user's directory at the user's name", [] { mkdir(kVictimDir.c_str(), 0777); },
         false},
        {"another user's file at the user's name",
         [] { close(open(kVictimDir.c_str(), O_CREAT | O_WRONLY, 0666)); }, false},
        {"a dangling link at the user's name",
         [] { (void)!symlink("/tmp/elsewhere", kVictimDir.c_str()); }, false},
    };
}

// The other user plants, holds what it holds, and stays until the scenario ends.
pid_t StartPlanter(const Planted& planted, CSkf2Signal& ready) {
    return Skf2Test::StartAs(Skf2Test::kOtherUid, [&] {
        planted.plant();
        int fd = -1;
        if (planted.holdsOldFile) {
            fd = open(SKF2_SHARED_LOCK_FILE, O_RDONLY);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) {
                return 1;
            }
        }
        ready.Go();
        pause();
        return 0;
    });
}

// A process of the user holds with `hold` (true when it holds); another of the user's
// processes must wait for it (the lock is not switched off) and has the device lock once the
// first lets go.
int AnotherProcessWaitsFor(const std::function<bool()>& hold) {
    CSkf2Signal holding;
    CSkf2Signal letGo;
    const pid_t first = Skf2Test::StartAs(Skf2Test::kVictimUid, [&] {
        SCENARIO_CHECK(hold());
        holding.Go();
        letGo.Wait(kChildSec);
        return 0;
    });
    SCENARIO_CHECK(holding.Wait(kChildSec));
    const pid_t second = Skf2Test::StartAs(Skf2Test::kVictimUid, [&] {
        CSkf2DeviceHold device;
        SCENARIO_CHECK(device.Acquire(kShortWaitMs) == EnSkf2Hold::kBusy);
        letGo.Go();
        SCENARIO_CHECK(device.Acquire(kLetGoMs) == EnSkf2Hold::kHeld);
        return 0;
    });
    SCENARIO_CHECK(kvtest::WaitChild(second, kChildSec * 1000) == 0);
    SCENARIO_CHECK(kvtest::WaitChild(first, kChildSec * 1000) == 0);
    return 0;
}

// The other user plants and stays; meanwhile two processes of the user take turns, the first
// having the device lock at once. The user has a home, where the lock goes when the user's name
// in /tmp is taken.
int TakeTurnsBeside(const Planted& planted) {
    SCENARIO_CHECK(!Skf2Test::GiveHome(Skf2Test::kVictimUid).empty());
    CSkf2Signal ready;
    const pid_t planter = StartPlanter(planted, ready);
    SCENARIO_CHECK(ready.Wait(kChildSec));
    CSkf2DeviceHold device;
    const int rc =
        AnotherProcessWaitsFor([&] { return device.Acquire(2000) == EnSkf2Hold::kHeld; });
    kill(planter, SIGKILL);
    return rc;
}

class Skf2DeviceLockUsers : public Skf2Test::CSkf2UsersTest {};

TEST_F(Skf2DeviceLockUsers, NothingAnotherUserPlantsDecidesOrSwitchesTheLockOff) {
    for (const Planted& planted : PlantedCases()) {
        SCOPED_TRACE(planted.what);
        EXPECT_EQ(0, Skf2Test::RunIsolated([&] { return TakeTurnsBeside(planted); }, kChildSec));
    }
}

// With the runtime directory the system made at login, the lock lives there, whatever the
// other user put in /tmp.
TEST_F(Skf2DeviceLockUsers, TheRuntimeDirectoryHoldsTheLockWhenThereIsOne) {
    EXPECT_EQ(
        0, Skf2Test::RunIsolated(
               [] {
                   SCENARIO_CHECK(Skf2Test::MakeRuntimeDir(Skf2Test::kVictimUid));
                   const int rc = TakeTurnsBeside(PlantedCases()[4]);
                   const std::string file =
                       "/run/user/" + std::to_string(Skf2Test::kVictimUid) + "/" + SKF2_LOCK_NAME;
                   struct stat st {};
                   SCENARIO_CHECK(lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                                  st.st_uid == Skf2Test::kVictimUid && (st.st_mode & 0777) == 0600);
                   return rc;
               },
               kChildSec));
}

// Where no directory of the user's own can be had (here /tmp belongs to another user), the
// lock is refused, never done without.
TEST_F(Skf2DeviceLockUsers, WithoutADirectoryOfItsOwnTheLockIsRefused) {
    EXPECT_EQ(0,
              Skf2Test::RunIsolated(
                  [] {
                      SCENARIO_CHECK(chown("/tmp", Skf2Test::kOtherUid, Skf2Test::kOtherUid) == 0);
                      const pid_t user = Skf2Test::StartAs(Skf2Test::kVictimUid, [] {
                          CSkf2DeviceHold hold;
                          SCENARIO_CHECK(hold.Acquire(kShortWaitMs) == EnSkf2Hold::kNoLockFile);
                          SCENARIO_CHECK(!hold.held());
                          return 0;
                      });
                      return kvtest::WaitChild(user, kChildSec * 1000);
                  },
                  kChildSec));
}

// The user takes its device lock while another user holds "/tmp/zevoded": at once, with the old
// file passed over; and with the old file free, the user has it too.
int TakenWhenFreePassedOverWhenHeld() {
    const pid_t user = Skf2Test::StartAs(Skf2Test::kVictimUid, [] {
        CSkf2DeviceHold hold;
        SCENARIO_CHECK(hold.Acquire(kShortWaitMs) == EnSkf2Hold::kHeld);
        const int fd = open(SKF2_SHARED_LOCK_FILE, O_RDONLY);
        SCENARIO_CHECK(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0);
        close(fd);
        return 0;
    });
    SCENARIO_CHECK(kvtest::WaitChild(user, kChildSec * 1000) == 0);
    const Planted held = {"", [] {}, true};
    CSkf2Signal ready;
    const pid_t holder = StartPlanter(held, ready);
    SCENARIO_CHECK(ready.Wait(kChildSec));
    const pid_t beside = Skf2Test::StartAs(Skf2Test::kVictimUid, [] {
        // A wait for the old file would run out and answer busy.
        CSkf2DeviceHold hold;
        SCENARIO_CHECK(hold.Acquire(kShortWaitMs) == EnSkf2Hold::kHeld);
        return 0;
    });
    const int rc = kvtest::WaitChild(beside, kChildSec * 1000);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    return rc;
}

// The family's other drivers serialise with "/tmp/zevoded", the user's or root's. flock needs
// only a descriptor: a file no one but the user can open is waited for like the device lock, one
// others may open is taken when free and passed over while held.
TEST_F(Skf2DeviceLockUsers, TheOldFileIsWaitedForOnlyWhenNoOtherUserCanOpenIt) {
    struct Case {
        const char* what;
        uid_t owner;
        mode_t mode;
    };
    const Case cases[] = {{"the user's own, closed to others", Skf2Test::kVictimUid, 0600},
                          {"the user's own, open to all", Skf2Test::kVictimUid, 0644},
                          {"root's, open to all", 0, 0644}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0, Skf2Test::RunIsolated(
                         [&c] {
                             const int made = open(SKF2_SHARED_LOCK_FILE, O_CREAT | O_RDONLY, 0);
                             SCENARIO_CHECK(made >= 0 && fchmod(made, c.mode) == 0 &&
                                            fchown(made, c.owner, c.owner) == 0);
                             close(made);
                             if ((c.mode & 0077) != 0) {
                                 return TakenWhenFreePassedOverWhenHeld();
                             }
                             // Another driver of the user's, holding the old file alone.
                             return AnotherProcessWaitsFor([] {
                                 const int fd = open(SKF2_SHARED_LOCK_FILE, O_RDONLY);
                                 return fd >= 0 && flock(fd, LOCK_EX) == 0;
                             });
                         },
                         kChildSec));
    }
}

// Distributions commonly forbid opening another user's file in a sticky directory with
// O_CREAT (fs.protected_regular): the lock never does, so nothing changes under it.
TEST_F(Skf2DeviceLockUsers, ProtectedRegularFilesChangeNothing) {
    const char* knob = "/proc/sys/fs/protected_regular";
    std::string was;
    std::ifstream(knob) >> was;
    if (was.empty() || !std::ofstream(knob).good()) {
        GTEST_SKIP() << knob << " cannot be set here";
    }
    if (was == "0") {
        std::ofstream(knob) << "1";
    }
    EXPECT_EQ(0,
              Skf2Test::RunIsolated([] { return TakeTurnsBeside(PlantedCases()[0]); }, kChildSec));
    std::ofstream(knob) << was;
}

}  // namespace
