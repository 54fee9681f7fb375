// The card's verified state belongs to the process that verified the PIN. A user's process
// verifies the user PIN through SKF and makes a file only the user may read; while it lives, after
// it ended and after it was killed, and whether or not another process of the user keeps the
// application open without the PIN (a PKCS#11 session, an SKF application), every read of that
// file by a process that did not verify the PIN is refused: the user's other process, another user
// who was never given the PIN, root, and the user's sandboxed application. The verifier's own
// reads and signatures go on between theirs.
//
// Every process is a kv_deliver_client in a scenario of private /tmp, /run and /dev/shm with users
// of its own (KvUsers.h).

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

#include "DeliverChild.h"
#include "DeliverClients.h"
#include "DeliverPeople.h"
#include "DeliverToken.h"
#include "KvUsers.h"

// A namespace of its own: the test files of this program are compiled together.
namespace card_state {

using KvDeliver::Ask;
using KvDeliver::CChildLines;
using KvDeliver::CPeople;
using KvDeliver::EnOther;

constexpr int kScenarioSec = 900;
constexpr const char* kFile = "secret";
constexpr const char* kContent = "data secret's secret";

// The user's process that keeps the application open without the PIN.
enum class EnHolder { kNone, kPkcs11Session, kSkfApplication };
// What became of the process that verified the PIN when the others read.
enum class EnVerifier { kEnded, kKilled, kAlive };

struct Case {
    EnHolder holder;
    EnVerifier verifier;
};

// Who reads without the PIN: one beside the user, or the user's other process. Those who share
// nothing with the user's cache come first, before any process of the user made a call after the
// verifier's end.
struct Reader {
    const char* what;
    bool theUser;
    EnOther other;
};

constexpr Reader kReaders[] = {{"another user", false, EnOther::kUser},
                               {"root", false, EnOther::kRoot},
                               {"the user's sandbox", false, EnOther::kSandbox},
                               {"the user's other process", true, EnOther::kUser}};

std::unique_ptr<CChildLines> StartHolder(const CPeople& people, EnHolder holder) {
    switch (holder) {
        case EnHolder::kPkcs11Session: {
            auto p11 = people.User({"hold"});
            return Ask(*p11, "public").rfind("ids ", 0) == 0 ? std::move(p11) : nullptr;
        }
        case EnHolder::kSkfApplication: {
            auto skf = people.User({"skf"});
            return Ask(*skf, "containers") == "containers rsa-1 rsa-2" ? std::move(skf) : nullptr;
        }
        case EnHolder::kNone:
            break;
    }
    return nullptr;
}

bool EndVerifier(CChildLines& verifier, EnVerifier how) {
    switch (how) {
        case EnVerifier::kEnded:
            return verifier.WriteLine("quit") && verifier.Wait(60) == 0;
        case EnVerifier::kKilled:
            verifier.Kill(SIGKILL);
            return verifier.Wait(60) == 128 + SIGKILL;
        case EnVerifier::kAlive:
            break;
    }
    return true;
}

// The reader's one read of the user's file, refused.
bool ReadRefused(const CPeople& people, const Reader& reader) {
    auto process = reader.theUser ? people.User({"skf"}) : people.Other(reader.other, {"skf"});
    const std::string answer = Ask(*process, std::string("read ") + kFile);
    if (answer.rfind("rv ", 0) != 0 || answer == "rv 0") {
        std::fprintf(stderr, "%s read the user's file: \"%s\"\n", reader.what, answer.c_str());
        return false;
    }
    return process->WriteLine("quit") && process->Wait(60) == 0;
}

int Scenario(const Case& c) {
    KvDeliver::CDeliverToken token("rsa,rsa");
    SCENARIO_CHECK(token.Ready());
    SCENARIO_CHECK(token.ShareWithAllUsers());
    SCENARIO_CHECK(KvUsers::MakeRuntimeDir(KvUsers::kVictimUid) &&
                   KvUsers::MakeRuntimeDir(KvUsers::kOtherUid));
    const CPeople people(token.Daemon().Socket());

    auto holder = StartHolder(people, c.holder);
    SCENARIO_CHECK((holder != nullptr) == (c.holder != EnHolder::kNone));
    auto verifier = people.User({"skf"});
    SCENARIO_EXPECT_LINE(Ask(*verifier, "verify 1 user1234"), "rv 0");
    SCENARIO_EXPECT_LINE(Ask(*verifier, std::string("mkfile ") + kFile), "rv 0");
    SCENARIO_EXPECT_LINE(Ask(*verifier, std::string("read ") + kFile), kContent);
    SCENARIO_CHECK(EndVerifier(*verifier, c.verifier));

    for (const Reader& reader : kReaders) {
        SCENARIO_CHECK(ReadRefused(people, reader));
        if (c.verifier == EnVerifier::kAlive) {
            SCENARIO_EXPECT_LINE(Ask(*verifier, std::string("read ") + kFile), kContent);
            SCENARIO_EXPECT_LINE(Ask(*verifier, "sign rsa-1"), "rv 0");
        }
    }
    if (c.verifier == EnVerifier::kAlive) {
        SCENARIO_CHECK(verifier->WriteLine("quit") && verifier->Wait(60) == 0);
    }
    if (holder != nullptr) {
        SCENARIO_CHECK(holder->WriteLine("quit") && holder->Wait(60) == 0);
    }
    return 0;
}

class CardState : public ::testing::TestWithParam<Case> {};

TEST_P(CardState, OnlyTheVerifierReadsTheUsersFile) {
    EXPECT_SCENARIO_PASSES([&] { return Scenario(GetParam()); }, kScenarioSec,
                           "needs root for other users and private places");
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    static const char* const holders[] = {"NoHolder", "Pkcs11Session", "SkfApplication"};
    static const char* const verifiers[] = {"VerifierEnded", "VerifierKilled", "VerifierAlive"};
    return std::string(holders[static_cast<int>(info.param.holder)]) + "_" +
           verifiers[static_cast<int>(info.param.verifier)];
}

INSTANTIATE_TEST_SUITE_P(
    HoldersAndVerifiers, CardState, ::testing::ValuesIn([] {
        std::vector<Case> cases;
        for (EnHolder h : {EnHolder::kNone, EnHolder::kPkcs11Session, EnHolder::kSkfApplication}) {
            for (EnVerifier v : {EnVerifier::kEnded, EnVerifier::kKilled, EnVerifier::kAlive}) {
                cases.push_back({h, v});
            }
        }
        return cases;
    }()),
    CaseName);

}  // namespace card_state
