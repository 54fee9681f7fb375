// A key pair changed under a signing application: another process of the user replaces or
// deletes it between C_SignInit and C_Sign, or a host session outside the user's token cache
// replaces it in place. The library never signs with a key other than the one it lists.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeliverChild.h"
#include "DeliverClients.h"
#include "DeliverPeople.h"
#include "DeliverToken.h"
#include "KvUsers.h"
#include "P11Road.h"

namespace KvDeliverKeyChange {

using KvDeliver::Ask;
using KvDeliver::CChildLines;
using KvDeliver::CPeople;
using KvDeliver::EnOther;

class KeyChange : public KvDeliver::CDeliverClientTest {
protected:
    // The signer begins, the other process makes its change, the signer's data call answers.
    std::string DataCallAfter(const std::string& change) {
        auto signer = Client({"hold"});
        EXPECT_EQ(Ask(*signer, "sign"), "ok");
        EXPECT_EQ(Ask(*signer, "begin"), "ok");
        auto other = Client({"skf"});
        EXPECT_EQ(Ask(*other, "verify 1 user1234"), "rv 0");
        EXPECT_EQ(Ask(*other, change), "rv 0");
        EXPECT_TRUE(other->WriteLine("quit"));
        EXPECT_EQ(other->Wait(60), 0);
        const std::string answer = Ask(*signer, "finish");
        EXPECT_TRUE(signer->WriteLine("quit"));
        EXPECT_EQ(signer->Wait(60), 0);
        return answer;
    }
};

TEST_F(KeyChange, AKeyPairReplacedBetweenInitAndSignIsNotUsed) {
    EXPECT_EQ(DataCallAfter("genrsa rsa-1"), "rv 65") << "CKR_KEY_CHANGED";
}

TEST_F(KeyChange, AKeyPairDeletedBetweenInitAndSignIsNotUsed) {
    EXPECT_EQ(DataCallAfter("delete rsa-1"), "rv 60") << "CKR_KEY_HANDLE_INVALID";
}

// Another host session (another user, or the user's own sandbox with a token cache of its own)
// generates a new key pair in place of the RSA signing pair while the user's processes keep the
// user's token cache, which still lists the old public key. No signature the library hands out
// fails to verify with the public key it lists: the first data call that meets the new key
// answers "key changed" (PKCS#11 CKR_KEY_CHANGED, SKF SAR_KEYNOTFOUNTERR), and from then on
// every process signs with the new key and lists its public key.

struct ReplaceCase {
    const char* what;
    EnOther who;
    bool skfFirst;  // the SKF face meets the new key first, else a PKCS#11 process
};

constexpr int kScenarioSec = 1200;
constexpr int kP11Signers = 4;

int ReplaceScenario(const ReplaceCase& replace) {
    KvDeliver::CDeliverToken token("rsa");
    SCENARIO_CHECK(token.Ready());
    SCENARIO_CHECK(token.ShareWithAllUsers());
    SCENARIO_CHECK(KvUsers::MakeRuntimeDir(KvUsers::kVictimUid) &&
                   KvUsers::MakeRuntimeDir(KvUsers::kOtherUid));
    const CPeople people(token.Daemon().Socket());
    const std::string verify = std::string("verify 1 ") + KvP11Road::kUserPin;

    std::vector<std::unique_ptr<CChildLines>> p11;
    for (int i = 0; i < kP11Signers; ++i) {
        p11.push_back(people.User({"hold"}));
        SCENARIO_EXPECT_LINE(Ask(*p11.back(), "listed"), "ok");
    }
    auto skf = people.User({"skf"});
    SCENARIO_EXPECT_LINE(Ask(*skf, verify), "rv 0");
    SCENARIO_EXPECT_LINE(Ask(*skf, "sign rsa-1"), "rv 0");

    auto other = people.Other(replace.who, {"skf"});
    SCENARIO_EXPECT_LINE(Ask(*other, verify), "rv 0");
    SCENARIO_EXPECT_LINE(Ask(*other, "genrsa rsa-1"), "rv 0");
    SCENARIO_CHECK(other->WriteLine("quit") && other->Wait(60) == 0);

    // The change is answered once in all, by the first process that meets it.
    int changed = 0;
    if (replace.skfFirst) {
        SCENARIO_EXPECT_LINE(Ask(*skf, "sign rsa-1"), "rv a00001b");  // SAR_KEYNOTFOUNTERR
        ++changed;
    }
    for (auto& process : p11) {
        std::string answer = Ask(*process, "listed");
        if (answer == "rv 65") {  // CKR_KEY_CHANGED
            ++changed;
            answer = Ask(*process, "listed");
        }
        SCENARIO_EXPECT_LINE(answer, "ok");
    }
    SCENARIO_EXPECT_LINE(Ask(*skf, "sign rsa-1"), "rv 0");
    SCENARIO_CHECK(changed == 1);
    p11.push_back(std::move(skf));
    for (auto& process : p11) {
        SCENARIO_CHECK(process->WriteLine("quit") && process->Wait(60) == 0);
    }
    return 0;
}

class KeyReplacedElsewhere : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(KeyReplacedElsewhere, NoSignatureFailsToVerifyWithTheListedKey) {
    EXPECT_SCENARIO_PASSES([&] { return ReplaceScenario(GetParam()); }, kScenarioSec,
                           "needs root for other users and private places");
}

INSTANTIATE_TEST_SUITE_P(
    Replacers, KeyReplacedElsewhere,
    ::testing::Values(ReplaceCase{"AnotherUserPkcs11First", EnOther::kUser, false},
                      ReplaceCase{"AnotherUserSkfFirst", EnOther::kUser, true},
                      ReplaceCase{"TheUserInASandbox", EnOther::kSandbox, false}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.what); });

}  // namespace KvDeliverKeyChange
