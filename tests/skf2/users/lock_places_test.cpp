// Where the user's device lock lives, as the built library meets it: names another user plants
// in /tmp cost a process no look through /tmp; where the lock cannot be kept (a full /tmp and no
// home, a read-only or closed runtime directory) calls answer SAR_FILEERR, never an empty list,
// and the lock is never kept elsewhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Skf2UserToken.h"
#include "skf2/apdu/Skf2Lock.h"
#include "skf2/apdu/Skf2LockDir.h"
#include "Skf2Users.h"
#include "Skf2UsersFixture.h"

namespace {

using Skf2Test::CSkf2Bus;
using Skf2Test::CSkf2Child;
using Skf2Test::CSkf2Session;
using Skf2Test::CSkf2Signal;
using Skf2Test::kChildSec;
using Skf2Test::kVictimUid;

constexpr int kPlantedNames = 100000;
constexpr int kLaterSignatures = 20;

class Skf2LockPlaces : public Skf2Test::CSkf2UsersTest {};

// Readings of /tmp's list of names by anyone, as inotify reports them: an access to the watched
// directory itself.
class CTmpReadings {
public:
    CTmpReadings() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ok_ = fd_ >= 0 && inotify_add_watch(fd_, "/tmp", IN_ACCESS) >= 0;
    }
    ~CTmpReadings() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    CTmpReadings(const CTmpReadings&) = delete;
    CTmpReadings& operator=(const CTmpReadings&) = delete;

    bool ok() const { return ok_; }

    // The readings since the last call (-1 when the watch lost events).
    int Take() {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        ssize_t n = 0;
        while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                if ((e->mask & IN_Q_OVERFLOW) != 0) {
                    return -1;
                }
                count += (e->mask & IN_ACCESS) != 0 && (e->mask & IN_ISDIR) != 0 && e->len == 0;
                at += sizeof(inotify_event) + e->len;
            }
        }
        return count;
    }

private:
    int fd_;
    bool ok_ = false;
};

// Another user took the user's name in /tmp and planted names under its prefix: the user's
// processes keep the lock in the user's home and find it without reading /tmp, at their first
// call as at their later ones.
TEST_F(Skf2LockPlaces, PlantedNamesCostAProcessNoLookThroughTmp) {
    EXPECT_EQ(0, Skf2Test::RunIsolated(
                     [] {
                         CSkf2Bus bus;
                         SCENARIO_CHECK(bus.Start());
                         const std::string home = Skf2Test::GiveHome(kVictimUid);
                         SCENARIO_CHECK(!home.empty());
                         SCENARIO_CHECK(Skf2Test::PlantLockNames(kVictimUid, kPlantedNames));
                         CTmpReadings readings;
                         SCENARIO_CHECK(readings.ok());
                         CSkf2Signal first;
                         CSkf2Signal more;
                         CSkf2Child user(Skf2Test::StartSigner(kVictimUid, bus.serial, first, more,
                                                               kLaterSignatures));
                         SCENARIO_CHECK(first.Wait(kChildSec));
                         SCENARIO_CHECK(readings.Take() == 0);
                         more.Go();
                         SCENARIO_CHECK(user.Wait(kChildSec) == 0);
                         SCENARIO_CHECK(readings.Take() == 0);
                         const std::string lock =
                             home + "/" + SKF2_HOME_LOCK_DIR + "/" + SKF2_LOCK_NAME;
                         struct stat st {};
                         SCENARIO_CHECK(lstat(lock.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                                        st.st_uid == kVictimUid);
                         return 0;
                     },
                     kChildSec * 2));
}

// A fresh process of the user lists and connects: both answer SAR_FILEERR.
int FreshProcessFindsNoPlace(const CSkf2Bus& bus) {
    CSkf2Child user(Skf2Test::StartWithLibrary(kVictimUid, [&](SkfLib& skf) {
        ULONG rc = 0;
        SCENARIO_CHECK(Skf2Test::Listed(skf, &rc).empty() && rc == SAR_FILEERR);
        DEVHANDLE dev = nullptr;
        SCENARIO_CHECK(skf.SKF_ConnectDev(const_cast<char*>(bus.serial.c_str()), &dev) ==
                       SAR_FILEERR);
        return 0;
    }));
    return user.Wait(kChildSec);
}

// Without a runtime directory the lock goes to /tmp, where nothing new fits, and the user has no
// home to keep it in instead.
TEST_F(Skf2LockPlaces, AFullTmpAnswersFileErr) {
    EXPECT_EQ(0,
              Skf2Test::RunIsolated(
                  [] {
                      CSkf2Bus bus;
                      SCENARIO_CHECK(bus.Start());
                      CSkf2Child full(fork());
                      if (full.pid() == 0) {
                          _exit(Skf2Test::FullTmp(bus.Dir()) ? FreshProcessFindsNoPlace(bus) : 100);
                      }
                      SCENARIO_CHECK(full.Wait(kChildSec) == 0);
                      return 0;
                  },
                  kChildSec));
}

struct SpoiltCase {
    const char* what;
    Skf2Test::EnSpoilt spoilt;
    ULONG answer;  // to the signature of the process that was there, and to a new process
};

// A process of the user logs in with its lock in the runtime directory, which is then spoilt.
int SpoiltUnderAProcess(const SpoiltCase& c) {
    CSkf2Bus bus;
    SCENARIO_CHECK(bus.Start());
    const std::string home = Skf2Test::GiveHome(kVictimUid);
    SCENARIO_CHECK(!home.empty());
    SCENARIO_CHECK(Skf2Test::MountRuntimeDir(kVictimUid, 64));
    CSkf2Signal loggedIn;
    CSkf2Signal spoilt;
    CSkf2Child user(Skf2Test::StartWithLibrary(kVictimUid, [&](SkfLib& skf) {
        CSkf2Session s;
        SCENARIO_CHECK(Skf2Test::LogIn(skf, bus.serial, &s) == SAR_OK);
        loggedIn.Go();
        SCENARIO_CHECK(spoilt.Wait(kChildSec));
        SCENARIO_CHECK(Skf2Test::Sign(skf, s) == c.answer);
        return 0;
    }));
    SCENARIO_CHECK(loggedIn.Wait(kChildSec));
    SCENARIO_CHECK(Skf2Test::SpoilRuntimeDir(kVictimUid, c.spoilt));
    spoilt.Go();
    SCENARIO_CHECK(user.Wait(kChildSec) == 0);
    if (c.answer == SAR_OK) {
        SCENARIO_CHECK(Skf2Test::UserSigns(kVictimUid, bus.serial) == 0);
    } else {
        SCENARIO_CHECK(FreshProcessFindsNoPlace(bus) == 0);
    }
    const std::string tmp =
        "/tmp/" + std::string(SKF2_LOCK_DIR_PREFIX) + std::to_string(kVictimUid);
    const std::string inHome = home + "/" + SKF2_HOME_LOCK_DIR;
    struct stat st {};
    SCENARIO_CHECK(lstat(tmp.c_str(), &st) != 0 && lstat(inHome.c_str(), &st) != 0);
    return 0;
}

// The runtime directory turns read-only, full or closed under a process that has used it, and is
// so for a new one: it stays the one place of the user's lock. The lock needs no room, so a full
// one still holds it; a read-only or closed one answers SAR_FILEERR. Nothing goes to /tmp or to
// the user's home.
TEST_F(Skf2LockPlaces, ASpoiltRuntimeDirectoryStaysTheOnePlace) {
    const SpoiltCase cases[] = {{"read-only", Skf2Test::EnSpoilt::kReadOnly, SAR_FILEERR},
                                {"full", Skf2Test::EnSpoilt::kFull, SAR_OK},
                                {"closed", Skf2Test::EnSpoilt::kClosed, SAR_FILEERR}};
    for (const SpoiltCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0, Skf2Test::RunIsolated([&c] { return SpoiltUnderAProcess(c); }, kChildSec));
    }
}

}  // namespace
