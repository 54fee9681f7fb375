// One token used by a user and, beside the user, by another user, by root or by the user's own
// sandboxed application (a /dev/shm and a /run of its own): each of those keeps a token cache of
// its own, and the token is all they share. While processes of the user keep the library loaded
// (an idle one holding the SKF application and the PKCS#11 listing, one signing on and on, which
// keeps the user's cache fresh), the other lists the token, signs, deletes a container and
// creates one, and ends (its last close closes the application on the token). Then a new process
// of the user logs in at its first try through both faces, lists the change and signs; the
// processes that lived through it list the change too, and no signature went wrong.
//
// Every process is a kv_deliver_client, as a user's application, in a scenario of private /tmp,
// /run and /dev/shm with users of its own (KvUsers.h); every signature is checked with OpenSSL.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeliverChild.h"
#include "DeliverClients.h"
#include "DeliverPeople.h"
#include "DeliverToken.h"
#include "KvUsers.h"

namespace {

using KvDeliver::Ask;
using KvDeliver::CChildLines;
using KvDeliver::CPeople;
using KvDeliver::EnOther;
using KvDeliver::kLineMs;
using KvUsers::kOtherUid;
using KvUsers::kVictimUid;

constexpr int kScenarioSec = 900;
// Past the window in which a user's cache trusts itself without asking the token (800 ms).
constexpr auto kTrustWindow = std::chrono::milliseconds(1500);

struct OtherCase {
    const char* what;
    EnOther other;
};

bool HasRsa2(const std::string& ids) {
    return ids.find("rsa-2#") != std::string::npos;
}

int Scenario(EnOther other) {
    KvDeliver::CDeliverToken token("rsa,rsa");
    SCENARIO_CHECK(token.Ready());
    // The token is the machine's: every user of the scenario reaches it.
    SCENARIO_CHECK(token.ShareWithAllUsers());
    const std::string socket = token.Daemon().Socket();
    SCENARIO_CHECK(KvUsers::MakeRuntimeDir(kVictimUid) && KvUsers::MakeRuntimeDir(kOtherUid));
    const CPeople people(socket);

    // The user's long-lived processes.
    auto skfHolder = people.User({"skf"});
    auto p11Holder = people.User({"hold"});
    auto keeper = people.User({"keep", "1"});
    SCENARIO_EXPECT_LINE(Ask(*skfHolder, "containers"), "containers rsa-1 rsa-2");
    const std::string idsBefore = Ask(*p11Holder, "ids");
    SCENARIO_CHECK(HasRsa2(idsBefore));
    SCENARIO_CHECK(KvDeliver::Recovered(*keeper, 0));

    // The other lists, signs and changes the token, then ends.
    auto changer = people.Other(other, {"skf"});
    SCENARIO_EXPECT_LINE(Ask(*changer, "containers"), "containers rsa-1 rsa-2");
    SCENARIO_EXPECT_LINE(Ask(*changer, "verify 1 user1234"), "rv 0");
    SCENARIO_EXPECT_LINE(Ask(*changer, "delete rsa-2"), "rv 0");
    SCENARIO_EXPECT_LINE(Ask(*changer, "create shared-3"), "rv 0");
    SCENARIO_CHECK(changer->WriteLine("quit") && changer->Wait(60) == 0);
    auto signer = people.Other(other, {"sign", "2"});
    std::string last;
    SCENARIO_CHECK(KvDeliver::ReadUntil(*signer, "done", &last));
    SCENARIO_CHECK(signer->Wait(60) == 0);

    // A new process of the user: a login at its first try through both faces, the change listed,
    // a signature.
    auto login = people.User({"login"});
    std::string p11;
    std::string skf;
    SCENARIO_CHECK(login->ReadLine(kLineMs, &p11) && login->ReadLine(kLineMs, &skf));
    SCENARIO_EXPECT_LINE(p11, "p11 0");
    SCENARIO_EXPECT_LINE(skf, "skf 0");
    SCENARIO_CHECK(login->Wait(60) == 0);
    auto lister = people.User({"skf"});
    SCENARIO_EXPECT_LINE(Ask(*lister, "containers"), "containers rsa-1 shared-3");
    SCENARIO_CHECK(lister->WriteLine("quit") && lister->Wait(60) == 0);
    auto newSigner = people.User({"sign", "1"});
    SCENARIO_CHECK(KvDeliver::ReadUntil(*newSigner, "done", &last));
    SCENARIO_CHECK(newSigner->Wait(60) == 0);

    // The processes that lived through it, at their next listing once their cache's trust ran
    // out.
    std::this_thread::sleep_for(kTrustWindow);
    SCENARIO_EXPECT_LINE(Ask(*skfHolder, "containers"), "containers rsa-1 shared-3");
    const std::string idsAfter = Ask(*p11Holder, "ids");
    SCENARIO_CHECK(idsAfter.rfind("ids ", 0) == 0 && !HasRsa2(idsAfter));
    SCENARIO_CHECK(KvDeliver::Recovered(*keeper, 0));
    const KvDeliver::KeeperStat stat = KvDeliver::Stat(*keeper);
    SCENARIO_CHECK(stat.wrong == 0);
    // The other's calls held the token a moment each, and what it closed was opened again.
    SCENARIO_CHECK(stat.fails == 0);
    for (CChildLines* helper : {skfHolder.get(), p11Holder.get(), keeper.get()}) {
        SCENARIO_CHECK(helper->WriteLine("quit") && helper->Wait(60) == 0);
    }
    return 0;
}

class SharedToken : public ::testing::TestWithParam<OtherCase> {};

TEST_P(SharedToken, TheUserLogsInAndSeesTheChangesAnotherMadeOnTheToken) {
    EXPECT_SCENARIO_PASSES([&] { return Scenario(GetParam().other); }, kScenarioSec,
                           "needs root for other users and private places");
}

INSTANTIATE_TEST_SUITE_P(Others, SharedToken,
                         ::testing::Values(OtherCase{"AnotherUser", EnOther::kUser},
                                           OtherCase{"Root", EnOther::kRoot},
                                           OtherCase{"TheUserInASandbox", EnOther::kSandbox}),
                         [](const ::testing::TestParamInfo<OtherCase>& info) {
                             return std::string(info.param.what);
                         });

}  // namespace
