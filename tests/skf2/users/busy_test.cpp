// A token in use elsewhere is busy, not gone. The kernel gives the token's USB interface to one
// program at a time: users of one token take turns at it, each call waiting a bounded time for
// its turn; a program that keeps the interface (a signer stopped in the middle of a signature,
// of the user or of another user, or any other program) costs the user's calls a bounded wait
// and SAR_TIMEOUTERR, and the token stays in the list of a process that has seen it.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "KvSim2Client.h"
#include "KvTestWait.h"
#include "Skf2UserToken.h"
#include "Skf2Users.h"
#include "Skf2UsersFixture.h"

namespace {

using Skf2Test::CSkf2Bus;
using Skf2Test::CSkf2Child;
using Skf2Test::CSkf2Session;
using Skf2Test::CSkf2Signal;
using Skf2Test::kChildSec;
using Skf2Test::kOtherUid;
using Skf2Test::kPort;
using Skf2Test::kThirdUid;
using Skf2Test::kVictimUid;

constexpr int kTurns = 30;

class Skf2Busy : public Skf2Test::CSkf2UsersTest {};

// Both users log in, then sign at the same time, each as fast as it can.
TEST_F(Skf2Busy, TwoUsersSigningAtOnceBothSucceed) {
    EXPECT_EQ(0, Skf2Test::RunIsolated(
                     [] {
                         CSkf2Bus bus;
                         SCENARIO_CHECK(bus.Start());
                         CSkf2Signal ready;
                         CSkf2Signal go;
                         const auto signer = [&](uid_t uid) {
                             return Skf2Test::StartSigner(uid, bus.serial, ready, go, kTurns);
                         };
                         CSkf2Child user(signer(kVictimUid));
                         CSkf2Child other(signer(kOtherUid));
                         SCENARIO_CHECK(ready.Wait(kChildSec) && ready.Wait(kChildSec));
                         go.Go();
                         go.Go();
                         SCENARIO_CHECK(user.Wait(kChildSec) == 0);
                         SCENARIO_CHECK(other.Wait(kChildSec) == 0);
                         return 0;
                     },
                     kChildSec * 2));
}

enum class EnKeeper { kUsersSigner, kOtherUsersSigner, kOtherProgram };

// Something that keeps the token until it goes.
class CKeeper {
public:
    virtual ~CKeeper() = default;
};

// A signer stopped while the card works on its signature: its connection holds the token's
// interface and its user's device lock.
class CStoppedSigner : public CKeeper {
public:
    // Its signature does not end: a process kept stopped inside it.
    CStoppedSigner(CSkf2Bus& bus, uid_t uid) : bus_(bus) {
        child_ = std::make_unique<CSkf2Child>(
            Skf2Test::StartSigner(uid, bus.serial, loggedIn_, sign_, 1));
    }
    ~CStoppedSigner() override {
        child_.reset();
        bus_.daemon.Ctl(std::string("fault ") + kPort + " clear");
    }

    // True once the signer is stopped inside its signature.
    bool Stop() {
        if (!loggedIn_.Wait(kChildSec)) {
            return false;
        }
        const unsigned long before = bus_.Commands();
        if (!bus_.daemon.Ctl(std::string("fault ") + kPort + " delay 100000")) {
            return false;
        }
        sign_.Go();
        // The card has the signer's first command once the count moves.
        return kvtest::WaitUntil(
                   "the signer's command at the card", kChildSec * 1000,
                   [&] { return bus_.Commands() != before; }, 10) &&
               kill(child_->pid(), SIGSTOP) == 0;
    }

private:
    CSkf2Bus& bus_;
    CSkf2Signal loggedIn_;
    CSkf2Signal sign_;
    std::unique_ptr<CSkf2Child> child_;
};

// A program that is no SKF driver and only holds the token's interface.
class CInterfaceHolder : public CKeeper {
public:
    bool Hold() { return client_.OpenAtPort(kPort) == LIBUSB_SUCCESS; }

private:
    KvSim::CKvSim2Client client_;
};

std::unique_ptr<CKeeper> KeepToken(CSkf2Bus& bus, EnKeeper kind) {
    if (kind == EnKeeper::kOtherProgram) {
        auto holder = std::make_unique<CInterfaceHolder>();
        return holder->Hold() ? std::move(holder) : nullptr;
    }
    auto signer = std::make_unique<CStoppedSigner>(
        bus, kind == EnKeeper::kUsersSigner ? kVictimUid : kOtherUid);
    return signer->Stop() ? std::move(signer) : nullptr;
}

// A process of the user that listed the token and logged in before it was kept elsewhere, a
// fresh process of the user and one of a third user: none is told the token is gone.
int BesideAKeptToken(EnKeeper kind) {
    CSkf2Bus bus;
    SCENARIO_CHECK(bus.Start());
    CSkf2Signal ready;
    CSkf2Signal kept;
    CSkf2Signal answered;
    CSkf2Signal free;
    CSkf2Child user(Skf2Test::StartWithLibrary(kVictimUid, [&](SkfLib& skf) {
        ULONG rc = 0;
        CSkf2Session s;
        SCENARIO_CHECK(Skf2Test::Listed(skf, &rc) == bus.serial && rc == SAR_OK);
        SCENARIO_CHECK(Skf2Test::LogIn(skf, bus.serial, &s) == SAR_OK);
        ready.Go();
        SCENARIO_CHECK(kept.Wait(kChildSec));
        SCENARIO_CHECK(Skf2Test::Listed(skf, &rc) == bus.serial && rc == SAR_OK);
        SCENARIO_CHECK(Skf2Test::Sign(skf, s) == SAR_TIMEOUTERR);
        answered.Go();
        SCENARIO_CHECK(free.Wait(kChildSec));
        SCENARIO_CHECK(Skf2Test::Sign(skf, s) == SAR_OK);
        return 0;
    }));
    SCENARIO_CHECK(ready.Wait(kChildSec));
    std::unique_ptr<CKeeper> keeper = KeepToken(bus, kind);
    SCENARIO_CHECK(keeper != nullptr);
    kept.Go();
    const auto fresh = [&](uid_t uid) {
        return Skf2Test::StartWithLibrary(uid, [&](SkfLib& skf) {
            ULONG rc = 0;
            SCENARIO_CHECK(Skf2Test::Listed(skf, &rc).empty() && rc == SAR_TIMEOUTERR);
            DEVHANDLE dev = nullptr;
            SCENARIO_CHECK(skf.SKF_ConnectDev(const_cast<char*>(bus.serial.c_str()), &dev) ==
                           SAR_TIMEOUTERR);
            return 0;
        });
    };
    CSkf2Child freshUser(fresh(kVictimUid));
    CSkf2Child third(fresh(kThirdUid));
    SCENARIO_CHECK(answered.Wait(kChildSec));
    SCENARIO_CHECK(freshUser.Wait(kChildSec) == 0);
    SCENARIO_CHECK(third.Wait(kChildSec) == 0);
    keeper.reset();
    free.Go();
    SCENARIO_CHECK(user.Wait(kChildSec) == 0);
    return Skf2Test::UserSigns(kVictimUid, bus.serial);
}

TEST_F(Skf2Busy, AKeptTokenIsBusyNotGone) {
    const std::pair<EnKeeper, const char*> cases[] = {
        {EnKeeper::kUsersSigner, "a stopped signer of the user"},
        {EnKeeper::kOtherUsersSigner, "a stopped signer of another user"},
        {EnKeeper::kOtherProgram, "another program holding the interface"},
    };
    for (const auto& [kind, what] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(0, Skf2Test::RunIsolated([kind = kind] { return BesideAKeptToken(kind); },
                                           kChildSec * 2));
    }
}

}  // namespace
