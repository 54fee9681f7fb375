// A token unplugged and plugged in again while processes use it, some of them killed at chosen
// points before the replug: the processes that go on log in and sign again, and a process that
// starts afterwards logs in (C_Login, then SKF_VerifyPIN) at its first try. Every process is a
// kv_deliver_client; every signature is checked with OpenSSL.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "DeliverClients.h"

namespace {

using KvDeliver::kLineMs;

class Replug : public KvDeliver::CDeliverClientTest {};

// Where a process is when it is killed: idle after its login (the token's shared cache still
// counts it among the application's users), holding the token's device lock, or inside a
// signature.
TEST_F(Replug, ProcessesKilledBeforeTheReplugLeaveTheTokenUsable) {
    struct Point {
        const char* what;
        std::vector<std::string> start;  // the victim's mode
        const char* command;             // then this line, when given
        const char* sign;                // the line that says the victim got there
    };
    const Point points[] = {
        {"logged in", {"hold"}, "sign", "ok"},
        {"holding the device lock", {"hold"}, "lockdev", "locked"},
        {"inside a signature", {"sign", "1000000"}, nullptr, "signing 3"},
    };
    // Two applications sign on and on: each holds the token's shared cache while the other opens
    // the token again after the replug.
    std::vector<std::unique_ptr<KvDeliver::CChildLines>> keepers;
    for (int i = 0; i < 2; ++i) {
        keepers.push_back(Client({"keep", "2"}));
    }
    for (auto& keeper : keepers) {
        ASSERT_TRUE(Recovered(*keeper, 0)) << "an application did not sign";
    }
    for (const Point& p : points) {
        SCOPED_TRACE(p.what);
        auto victim = Client(p.start);
        if (p.command != nullptr) {
            std::string line;
            ASSERT_TRUE(victim->WriteLine("sign") && victim->ReadLine(kLineMs, &line));
            ASSERT_EQ(line, "ok");
            ASSERT_TRUE(victim->WriteLine(p.command));
        }
        std::string last;
        ASSERT_TRUE(ReadUntil(*victim, p.sign, &last)) << last;
        victim->Kill(SIGKILL);
        victim->Wait(10);
        std::vector<unsigned> fails;
        for (auto& keeper : keepers) {
            fails.push_back(Stat(*keeper).fails);
        }
        ASSERT_TRUE(Token().Daemon().Ctl(std::string("replug ") + KvDeliver::kPort));
        for (size_t i = 0; i < keepers.size(); ++i) {
            EXPECT_TRUE(Recovered(*keepers[i], fails[i] + 1))
                << "application " << i << " did not sign again";
        }
        ExpectFreshLogin();
    }
    for (auto& keeper : keepers) {
        EXPECT_EQ(Stat(*keeper).wrong, 0u);
        EXPECT_TRUE(keeper->WriteLine("quit"));
        EXPECT_EQ(keeper->Wait(60), 0);
    }
}

}  // namespace
