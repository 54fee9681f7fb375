// The token library under load, bounded in count and time: signers in several processes on one
// token, one of them killed inside C_Sign, a token unplugged and plugged in again under a
// process that holds a session, and many signing threads through replugs with processes killed
// around them. The signers are separate programs (client/DeliverClient.cpp) that check every
// signature with OpenSSL.

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DeliverClients.h"
#include "KvTestWait.h"

namespace {

using KvDeliver::CChildLines;
using KvDeliver::kLineMs;

class Soak : public KvDeliver::CDeliverClientTest {};

TEST_F(Soak, FourProcessesSignFiveHundredTimesEach) {
    std::vector<std::unique_ptr<CChildLines>> signers;
    for (int i = 0; i < 4; ++i) signers.push_back(Client({"sign", "500"}));
    for (size_t i = 0; i < signers.size(); ++i) {
        SCOPED_TRACE(i);
        std::string last;
        EXPECT_TRUE(ReadUntil(*signers[i], "done", &last)) << last;
        EXPECT_EQ(signers[i]->Wait(60), 0);
    }
}

// The killed process held the token's cross-process lock or was inside an exchange with it:
// the others go on within two seconds.
TEST_F(Soak, KilledSignerDoesNotStopTheOthers) {
    std::vector<std::unique_ptr<CChildLines>> others;
    for (int i = 0; i < 3; ++i) others.push_back(Client({"sign", "300"}));
    auto victim = Client({"sign", "1000000"});
    std::string last;
    ASSERT_TRUE(ReadUntil(*victim, "signing 20", &last)) << last;
    victim->Kill(SIGKILL);
    victim->Wait(10);

    for (size_t i = 0; i < others.size(); ++i) {
        SCOPED_TRACE(i);
        // Lines written before this point prove nothing: drain them, then a new one must come.
        std::string line;
        while (others[i]->ReadLine(0, &line)) {
        }
        ASSERT_TRUE(others[i]->ReadLine(2000, &line)) << "no progress within 2 s of the kill";
        EXPECT_NE(line.rfind("bad", 0), 0u) << line;
    }
    for (auto& signer : others) {
        EXPECT_TRUE(ReadUntil(*signer, "done", &last)) << last;
        EXPECT_EQ(signer->Wait(60), 0);
    }
}

// While the token is away a held session fails with a standard code; once it is back a new
// session signs again. The holder's descriptors and memory stay flat over the cycles.
TEST_F(Soak, UnplugReplugCyclesUnderAHeldSession) {
    const std::set<unsigned long> awayCodes = {CKR_DEVICE_REMOVED, CKR_SESSION_HANDLE_INVALID,
                                               CKR_SESSION_CLOSED, CKR_TOKEN_NOT_PRESENT,
                                               CKR_DEVICE_ERROR,   CKR_SLOT_ID_INVALID};
    auto holder = Client({"hold"});
    std::string line;
    ASSERT_TRUE(holder->WriteLine("sign") && holder->ReadLine(kLineMs, &line));
    ASSERT_EQ(line, "ok");

    auto stat = [&](size_t* fds, long* rssKb) {
        std::string answer;
        std::string word;
        EXPECT_TRUE(holder->WriteLine("stat") && holder->ReadLine(kLineMs, &answer));
        std::istringstream(answer) >> word >> *fds >> word >> *rssKb;
    };
    constexpr int kCycles = 200;
    constexpr int kSettled = 20;  // caches and pools have their size after this many cycles
    size_t settledFds = 0;
    long settledRss = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(Token().Daemon().Ctl(std::string("unplug ") + KvDeliver::kPort));
        ASSERT_TRUE(holder->WriteLine("sign") && holder->ReadLine(kLineMs, &line));
        ASSERT_EQ(line.rfind("rv ", 0), 0u) << line;
        const unsigned long code = std::stoul(line.substr(3), nullptr, 16);
        EXPECT_TRUE(awayCodes.count(code) == 1) << line;

        ASSERT_TRUE(Token().Daemon().Ctl(std::string("plug ") + KvDeliver::kPort));
        // The library hears of the token's return by its own events: ask until it signs.
        bool answered = true;
        kvtest::WaitUntil("a signature on the token plugged in again", kLineMs, [&] {
            answered = holder->WriteLine("sign") && holder->ReadLine(kLineMs, &line);
            return !answered || line == "ok";
        });
        ASSERT_TRUE(answered);
        ASSERT_EQ(line, "ok");
        if (cycle == kSettled)
            stat(&settledFds, &settledRss);
    }
    size_t fds = 0;
    long rss = 0;
    stat(&fds, &rss);
    EXPECT_EQ(fds, settledFds);
    EXPECT_LT(rss - settledRss, 16 * 1024)
        << "resident KB grew from " << settledRss << " to " << rss;
    EXPECT_TRUE(holder->WriteLine("quit"));
    EXPECT_EQ(holder->Wait(60), 0);
}

// Eight applications of four threads each sign on and on while the token is unplugged and
// plugged in again, and around each replug (at a random moment within a second either side) one
// of them is killed and another started in its place. After every replug every application signs
// again, a user who starts a process then logs in at the first try, and no signature is wrong.
// The run's seed is in the failure messages, for a rerun of the same moments.
TEST_F(Soak, LoginsGoOnThroughReplugsAndKills) {
    constexpr int kApplications = 8;
    constexpr int kCycles = 10;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, kApplications - 1);
    std::uniform_int_distribution<int> offsetMs(-1000, 1000);
    std::vector<std::unique_ptr<CChildLines>> keepers;
    for (int i = 0; i < kApplications; ++i) keepers.push_back(Client({"keep", "4"}));
    for (auto& keeper : keepers)
        ASSERT_TRUE(Recovered(*keeper, 0)) << "an application did not sign";
    unsigned wrong = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        std::vector<unsigned> fails;
        for (auto& keeper : keepers) fails.push_back(Stat(*keeper).fails);
        const int victim = pick(random);
        const int offset = offsetMs(random);
        const auto killVictim = [&] {
            wrong += Stat(*keepers[victim]).wrong;
            keepers[victim]->Kill(SIGKILL);
            keepers[victim]->Wait(10);
            keepers[victim] = Client({"keep", "4"});
            fails[victim] = 0;
        };
        if (offset < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(-offset));
            killVictim();
        }
        ASSERT_TRUE(Token().Daemon().Ctl(std::string("replug ") + KvDeliver::kPort));
        if (offset >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(offset));
            killVictim();
        }
        for (int i = 0; i < kApplications; ++i) {
            EXPECT_TRUE(Recovered(*keepers[i], i == victim ? 0 : fails[i] + 1))
                << "application " << i << " did not sign again";
        }
        ExpectFreshLogin();
    }
    for (auto& keeper : keepers) {
        wrong += Stat(*keeper).wrong;
        EXPECT_TRUE(keeper->WriteLine("quit"));
        EXPECT_EQ(keeper->Wait(60), 0);
    }
    EXPECT_EQ(wrong, 0u);
}

// Four threads per process sign, and list anew after a failure, while the token is unplugged and
// plugged in again under another process of the user that holds the token's device lock and is
// stopped: the device leaves and comes back before its old self can be closed under that lock.
// No process crashes, every application signs again once the holder is gone, and no signature is
// wrong.
TEST_F(Soak, ReplugsBesideAStoppedHolderAndFourThreadsPerProcess) {
    std::vector<std::unique_ptr<KvDeliver::CChildLines>> keepers;
    for (int i = 0; i < 2; ++i) {
        keepers.push_back(Client({"keep", "4"}));
    }
    for (auto& keeper : keepers) {
        ASSERT_TRUE(KvDeliver::Recovered(*keeper, 0)) << "an application did not sign";
    }
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        auto holder = Client({"hold"});
        auto lister = Client({"hold"});
        ASSERT_EQ(KvDeliver::Ask(*lister, "sign"), "ok");
        ASSERT_EQ(KvDeliver::Ask(*holder, "sign"), "ok");
        ASSERT_EQ(KvDeliver::Ask(*holder, "lockdev"), "locked");
        holder->Kill(SIGSTOP);
        std::vector<unsigned> fails;
        for (auto& keeper : keepers) {
            fails.push_back(KvDeliver::Stat(*keeper).fails);
        }
        ASSERT_TRUE(Token().Daemon().Ctl(std::string("replug ") + KvDeliver::kPort));
        // Listings meet the device back while its old self is held: it stays listed.
        for (int listing = 0; listing < 3; ++listing) {
            EXPECT_EQ(KvDeliver::Ask(*lister, "slots"), "slots 1") << "the token came back absent";
        }
        holder->Kill(SIGKILL);
        holder->Wait(10);
        // Its session died with the replug: a new one signs, as an application tries again.
        std::string signedAgain;
        for (int attempt = 0; attempt < 5 && signedAgain != "ok"; ++attempt) {
            signedAgain = KvDeliver::Ask(*lister, "sign");
        }
        EXPECT_EQ(signedAgain, "ok");
        EXPECT_TRUE(lister->WriteLine("quit"));
        EXPECT_EQ(lister->Wait(60), 0);
        for (size_t i = 0; i < keepers.size(); ++i) {
            EXPECT_TRUE(KvDeliver::Recovered(*keepers[i], fails[i] + 1))
                << "application " << i << " did not sign again";
        }
    }
    for (auto& keeper : keepers) {
        EXPECT_EQ(KvDeliver::Stat(*keeper).wrong, 0u);
        EXPECT_TRUE(keeper->WriteLine("quit"));
        EXPECT_EQ(keeper->Wait(60), 0) << "an application did not end cleanly";
    }
}

}  // namespace
