// libdrav_1r99 as several local users meet it, each process loading the built library: the
// family's old lock file "/tmp/zevoded" held by anyone else holds up no one, and held by another
// of the user's own programs costs a bounded wait and a busy answer; a token that answers nothing
// but "busy" costs a call a few seconds, not minutes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Skf2UserToken.h"
#include "Skf2Users.h"
#include "Skf2UsersFixture.h"
#include "skf2/apdu/Skf2Lock.h"

namespace {

using Skf2Test::CSkf2Bus;
using Skf2Test::CSkf2Child;
using Skf2Test::CSkf2Session;
using Skf2Test::CSkf2Signal;
using Skf2Test::kChildSec;
using Skf2Test::kOtherUid;
using Skf2Test::kPort;
using Skf2Test::kVictimUid;

class Skf2Users : public Skf2Test::CSkf2UsersTest {};

// Who made "/tmp/zevoded", how open it is, who holds it with flock while the user lists.
struct OldFileCase {
    const char* what;
    uid_t owner;
    mode_t mode;
    uid_t holder;
    ULONG listing;  // what SKF_EnumDev answers the user meanwhile
};

int UseBesideAHeldOldFile(const OldFileCase& c) {
    CSkf2Bus bus;
    SCENARIO_CHECK(bus.Start());
    const int made = open(SKF2_SHARED_LOCK_FILE, O_CREAT | O_RDONLY, c.mode);
    SCENARIO_CHECK(made >= 0 && fchmod(made, c.mode) == 0 && fchown(made, c.owner, c.owner) == 0);
    close(made);
    CSkf2Signal holding;
    CSkf2Child holder(Skf2Test::StartAs(c.holder, [&] {
        const int fd = open(SKF2_SHARED_LOCK_FILE, O_RDONLY);
        SCENARIO_CHECK(fd >= 0 && flock(fd, LOCK_EX) == 0);
        holding.Go();
        pause();
        return 0;
    }));
    SCENARIO_CHECK(holding.Wait(kChildSec));
    // A wait for the old file would run out and answer SAR_TIMEOUTERR: SAR_OK means the user's
    // calls went on beside it.
    CSkf2Child user(Skf2Test::StartWithLibrary(kVictimUid, [&](SkfLib& skf) {
        ULONG rc = 0;
        const std::string listed = Skf2Test::Listed(skf, &rc);
        SCENARIO_CHECK(rc == c.listing);
        if (rc == SAR_OK) {
            SCENARIO_CHECK(listed == bus.serial);
            CSkf2Session s;
            SCENARIO_CHECK(Skf2Test::LogIn(skf, bus.serial, &s) == SAR_OK);
            SCENARIO_CHECK(Skf2Test::Sign(skf, s) == SAR_OK);
        }
        return 0;
    }));
    SCENARIO_CHECK(user.Wait(kChildSec) == 0);
    holder.Kill();
    return Skf2Test::UserSigns(kVictimUid, bus.serial);
}

// flock needs only a descriptor, so anyone who may open the old file may hold it: the driver
// waits for it only when no one but the user can open it, and never answers an empty list.
TEST_F(Skf2Users, TheOldLockFileHeldElsewhereNeverEmptiesTheList) {
    const OldFileCase cases[] = {
        {"another user's, held by that user", kOtherUid, 0644, kOtherUid, SAR_OK},
        {"root's, open to all, held by another user", 0, 0644, kOtherUid, SAR_OK},
        {"the user's own, open to all, held by another user", kVictimUid, 0644, kOtherUid, SAR_OK},
        {"the user's own, closed to others, held by another of the user's programs", kVictimUid,
         0600, kVictimUid, SAR_TIMEOUTERR},
    };
    for (const OldFileCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0, Skf2Test::RunIsolated([&] { return UseBesideAHeldOldFile(c); }, kChildSec));
    }
}

// A token that answers "busy" to everything: a listing leaves it out and a signature fails,
// each within a few seconds of waiting, and the token serves again once it answers.
TEST_F(Skf2Users, APermanentlyBusyTokenCostsACallSecondsNotMinutes) {
    EXPECT_EQ(0, Skf2Test::RunIsolated(
                     [] {
                         CSkf2Bus bus;
                         SCENARIO_CHECK(bus.Start());
                         CSkf2Signal loggedIn;
                         CSkf2Signal busy;
                         CSkf2Child user(Skf2Test::StartWithLibrary(kVictimUid, [&](SkfLib& skf) {
                             CSkf2Session s;
                             SCENARIO_CHECK(Skf2Test::LogIn(skf, bus.serial, &s) == SAR_OK);
                             loggedIn.Go();
                             busy.Wait(kChildSec);
                             ULONG rc = 0;
                             SCENARIO_CHECK(Skf2Test::Listed(skf, &rc).empty() && rc == SAR_OK);
                             SCENARIO_CHECK(Skf2Test::Sign(skf, s) != SAR_OK);
                             return 0;
                         }));
                         SCENARIO_CHECK(loggedIn.Wait(kChildSec));
                         SCENARIO_CHECK(bus.daemon.Ctl(std::string("fault ") + kPort +
                                                       " busy 1000000000 count=0"));
                         busy.Go();
                         // Two listing passes and a signature of 5 s each, and room for a
                         // loaded machine: far below the minutes of unbounded busy polling.
                         SCENARIO_CHECK(user.Wait(60) == 0);
                         SCENARIO_CHECK(bus.daemon.Ctl(std::string("fault ") + kPort + " clear"));
                         return Skf2Test::UserSigns(kVictimUid, bus.serial);
                     },
                     kChildSec * 2));
}

}  // namespace
