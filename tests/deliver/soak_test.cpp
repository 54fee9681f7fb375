// The token library under load, bounded in count and time: signers in several processes on one
// token, one of them killed inside C_Sign, and a token unplugged and plugged in again under a
// process that holds a session. The signers are separate programs (client/DeliverClient.cpp)
// that check every signature with OpenSSL.

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DeliverChild.h"
#include "DeliverToken.h"

namespace {

using KvDeliver::CChildLines;
using KvDeliver::CDeliverToken;

constexpr int kLineMs = 60000;  // one signature or one plug change, with room for the sanitizers

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        token_ = std::make_unique<CDeliverToken>("rsa");
        ASSERT_TRUE(token_->Ready());
    }

    std::unique_ptr<CChildLines> Client(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {KV_CLIENT_PATH, KV_MODULE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {std::string("VTOKEN_SOCKET=") + token_->Daemon().Socket()};
        // AddressSanitizer holds freed memory back (256 MiB by default), which would hide
        // whether the client's memory stays flat; a small quarantine still catches reuse.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                      ":quarantine_size_mb=4");
        auto child = std::make_unique<CChildLines>(argv, env);
        EXPECT_TRUE(child->Started());
        return child;
    }

    // Reads lines until one starts with `prefix`; false on a "bad" line, the end, or no line
    // within kLineMs.
    static bool ReadUntil(CChildLines& child, const std::string& prefix, std::string* last) {
        std::string line;
        while (child.ReadLine(kLineMs, &line)) {
            *last = line;
            if (line.rfind(prefix, 0) == 0)
                return true;
            if (line.rfind("bad", 0) == 0)
                return false;
        }
        return false;
    }

    std::unique_ptr<CDeliverToken> token_;
};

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
        ASSERT_TRUE(token_->Daemon().Ctl(std::string("unplug ") + KvDeliver::kPort));
        ASSERT_TRUE(holder->WriteLine("sign") && holder->ReadLine(kLineMs, &line));
        ASSERT_EQ(line.rfind("rv ", 0), 0u) << line;
        const unsigned long code = std::stoul(line.substr(3), nullptr, 16);
        EXPECT_TRUE(awayCodes.count(code) == 1) << line;

        ASSERT_TRUE(token_->Daemon().Ctl(std::string("plug ") + KvDeliver::kPort));
        // The library hears of the token's return by its own events: ask until it signs.
        bool back = false;
        for (int attempt = 0; attempt < 100 && !back; ++attempt) {
            ASSERT_TRUE(holder->WriteLine("sign") && holder->ReadLine(kLineMs, &line));
            back = line == "ok";
        }
        ASSERT_TRUE(back) << line;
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

}  // namespace
