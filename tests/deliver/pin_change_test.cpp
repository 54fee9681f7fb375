// The user PIN set outside the user's processes while twelve of them are logged in through each
// face (PKCS#11 C_Login, SKF SKF_VerifyPIN): by another user, root, the user's own sandbox (a
// token cache of its own) or an administrator's unblock. The card forgets the logins when the
// other's process closes the application; each of the user's processes then makes one data call.
// Their cached PINs are stale: at most one try goes in all (never one per process, which would
// block the PIN), every old session answers not-logged-in, and the new PIN logs in and signs
// through both faces.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DeliverChild.h"
#include "DeliverClients.h"
#include "DeliverPeople.h"
#include "DeliverToken.h"
#include "KvUsers.h"
#include "P11Road.h"

namespace KvDeliverPinChange {

using KvDeliver::Ask;
using KvDeliver::CChildLines;
using KvDeliver::CPeople;
using KvDeliver::EnOther;

constexpr int kScenarioSec = 1200;
constexpr int kProcessesPerFace = 12;
constexpr int kMaxTries = 10;
constexpr const char* kNewPin = "Fresh5pin8";

struct ChangeCase {
    const char* what;
    EnOther who;
    std::string line;  // the changer's SKF line
};

std::string ChangeLine() {
    return std::string("change 1 ") + KvP11Road::kUserPin + " " + kNewPin;
}
std::string UnblockLine() {
    return std::string("unblock 0 12345678 ") + kNewPin;
}

// The user PIN's tries left as SKF_GetPINInfo tells them, -1 when it does not.
int TriesLeft(CChildLines& skf) {
    std::istringstream answer(Ask(skf, "tries 1"));
    std::string word;
    int left = -1;
    int max = -1;
    answer >> word >> left >> max;
    return word == "tries" && max == kMaxTries ? left : -1;
}

bool Quit(std::vector<std::unique_ptr<CChildLines>>& processes) {
    bool all = true;
    for (auto& process : processes) {
        all = process->WriteLine("quit") && process->Wait(60) == 0 && all;
    }
    return all;
}

int Scenario(const ChangeCase& change) {
    KvDeliver::CDeliverToken token("rsa");
    SCENARIO_CHECK(token.Ready());
    SCENARIO_CHECK(token.ShareWithAllUsers());
    SCENARIO_CHECK(KvUsers::MakeRuntimeDir(KvUsers::kVictimUid) &&
                   KvUsers::MakeRuntimeDir(KvUsers::kOtherUid));
    const CPeople people(token.Daemon().Socket());

    std::vector<std::unique_ptr<CChildLines>> p11;
    std::vector<std::unique_ptr<CChildLines>> skf;
    for (int i = 0; i < kProcessesPerFace; ++i) {
        p11.push_back(people.User({"hold"}));
        SCENARIO_EXPECT_LINE(Ask(*p11.back(), "sign"), "ok");
        skf.push_back(people.User({"skf"}));
        SCENARIO_EXPECT_LINE(Ask(*skf.back(), std::string("verify 1 ") + KvP11Road::kUserPin),
                             "rv 0");
        SCENARIO_EXPECT_LINE(Ask(*skf.back(), "sign rsa-1"), "rv 0");
    }

    // The other sets the PIN and ends: its last close closes the application on the card.
    auto changer = people.Other(change.who, {"skf"});
    SCENARIO_EXPECT_LINE(Ask(*changer, change.line), "rv 0");
    SCENARIO_CHECK(changer->WriteLine("quit") && changer->Wait(60) == 0);

    // One data call in each old session: its cached PIN cannot log it in again.
    for (auto& process : p11) {
        SCENARIO_EXPECT_LINE(Ask(*process, "sign"), "rv 101");  // CKR_USER_NOT_LOGGED_IN
    }
    for (auto& process : skf) {
        SCENARIO_EXPECT_LINE(Ask(*process, "sign rsa-1"), "rv a00002d");  // not logged in
    }

    auto checker = people.User({"skf"});
    const int left = TriesLeft(*checker);
    if (left < kMaxTries - 1) {
        std::fprintf(stderr, "%d tries left of %d\n", left, kMaxTries);
        return 1;
    }
    // The new PIN logs in and signs, through both faces.
    SCENARIO_EXPECT_LINE(Ask(*checker, std::string("verify 1 ") + kNewPin), "rv 0");
    SCENARIO_EXPECT_LINE(Ask(*checker, "sign rsa-1"), "rv 0");
    auto fresh = people.User({"hold"});
    SCENARIO_EXPECT_LINE(Ask(*fresh, std::string("pin ") + kNewPin), "ok");
    SCENARIO_EXPECT_LINE(Ask(*fresh, "sign"), "ok");
    SCENARIO_CHECK(TriesLeft(*checker) == kMaxTries);
    p11.push_back(std::move(fresh));
    skf.push_back(std::move(checker));
    SCENARIO_CHECK(Quit(p11) && Quit(skf));
    return 0;
}

class PinChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(PinChange, StaleCachedPinsCostOneTryInAllAndTheNewPinWorks) {
    EXPECT_SCENARIO_PASSES([&] { return Scenario(GetParam()); }, kScenarioSec,
                           "needs root for other users and private places");
}

INSTANTIATE_TEST_SUITE_P(
    Changers, PinChange,
    ::testing::Values(ChangeCase{"AnotherUser", EnOther::kUser, ChangeLine()},
                      ChangeCase{"Root", EnOther::kRoot, ChangeLine()},
                      ChangeCase{"TheUserInASandbox", EnOther::kSandbox, ChangeLine()},
                      ChangeCase{"AnAdministratorsUnblock", EnOther::kUser, UnblockLine()}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.what); });

}  // namespace KvDeliverPinChange
