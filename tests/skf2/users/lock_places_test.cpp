// Where the user's device lock lives, as the built library meets it: names another user plants
// in /tmp cost a process one look through /tmp, not one per call; where the lock cannot be kept
// (a full /tmp, a read-only runtime directory) calls answer SAR_FILEERR, never an empty list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Skf2UserToken.h"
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

// The first call of a process looks through /tmp for the user's directory; its later calls
// find it without reading /tmp again.
TEST_F(Skf2LockPlaces, PlantedNamesCostAProcessOneLookThroughTmp) {
    EXPECT_EQ(0, Skf2Test::RunIsolated(
                     [] {
                         CSkf2Bus bus;
                         SCENARIO_CHECK(bus.Start());
                         SCENARIO_CHECK(Skf2Test::PlantLockNames(kVictimUid, kPlantedNames));
                         CTmpReadings readings;
                         SCENARIO_CHECK(readings.ok());
                         CSkf2Signal first;
                         CSkf2Signal more;
                         CSkf2Child user(Skf2Test::StartSigner(kVictimUid, bus.serial, first, more,
                                                               kLaterSignatures));
                         SCENARIO_CHECK(first.Wait(kChildSec));
                         // The watch sees the look of the first call.
                         SCENARIO_CHECK(readings.Take() > 0);
                         more.Go();
                         SCENARIO_CHECK(user.Wait(kChildSec) == 0);
                         SCENARIO_CHECK(readings.Take() == 0);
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

// Without a runtime directory the lock goes to /tmp, where nothing new fits.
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

// The runtime directory turns read-only under a process that has used it, and is so for a new
// one: the lock is not kept elsewhere.
TEST_F(Skf2LockPlaces, AReadOnlyRuntimeDirectoryAnswersFileErr) {
    EXPECT_EQ(0,
              Skf2Test::RunIsolated(
                  [] {
                      CSkf2Bus bus;
                      SCENARIO_CHECK(bus.Start());
                      SCENARIO_CHECK(Skf2Test::MakeRuntimeDir(kVictimUid));
                      const std::string runtime = "/run/user/" + std::to_string(kVictimUid);
                      CSkf2Signal loggedIn;
                      CSkf2Signal readOnly;
                      CSkf2Child user(Skf2Test::StartWithLibrary(kVictimUid, [&](SkfLib& skf) {
                          CSkf2Session s;
                          SCENARIO_CHECK(Skf2Test::LogIn(skf, bus.serial, &s) == SAR_OK);
                          loggedIn.Go();
                          SCENARIO_CHECK(readOnly.Wait(kChildSec));
                          SCENARIO_CHECK(Skf2Test::Sign(skf, s) == SAR_FILEERR);
                          ULONG rc = 0;
                          SCENARIO_CHECK(Skf2Test::Listed(skf, &rc).empty() && rc == SAR_FILEERR);
                          return 0;
                      }));
                      SCENARIO_CHECK(loggedIn.Wait(kChildSec));
                      SCENARIO_CHECK(
                          mount(runtime.c_str(), runtime.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                          mount(nullptr, runtime.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                                nullptr) == 0);
                      readOnly.Go();
                      SCENARIO_CHECK(user.Wait(kChildSec) == 0);
                      return FreshProcessFindsNoPlace(bus);
                  },
                  kChildSec));
}

}  // namespace
