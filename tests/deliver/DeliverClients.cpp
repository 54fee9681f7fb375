/*
 * Starts client programs on the fixture's token and talks to them over pipes, one line out and one
 * line back. Each client gets the socket of the daemon that SetUp started, so SetUp must come
 * first. Answers carry no tag: one left unread would be taken as the reply to the next question.
 */
#include "DeliverClients.h"

#include <cstdlib>
#include <sstream>

#include "KvTestWait.h"

namespace KvDeliver {

namespace {

// Signing again after a replug took half a minute on a loaded machine.
constexpr int kRecoverWaitMs = 120000;
constexpr int kStatPauseMs = 50;

}  // namespace

void CDeliverClientTest::SetUp() {
    token_ = std::make_unique<CDeliverToken>("rsa");
    ASSERT_TRUE(token_->Ready());
}

std::unique_ptr<CChildLines> CDeliverClientTest::Client(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KV_CLIENT_PATH, KV_MODULE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {std::string("VTOKEN_SOCKET=") + token_->Daemon().Socket()};
    // AddressSanitizer holds freed memory back (256 MiB by default), which would hide whether
    // the client's memory stays flat; a small quarantine still catches reuse.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Later entries win in ASAN_OPTIONS, so the appended size overrides an inherited one.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                  ":quarantine_size_mb=4");
    auto child = std::make_unique<CChildLines>(argv, env);
    // Tells only that the fork worked; a program that cannot be executed shows up later as exit
    // code 127.
    EXPECT_TRUE(child->Started());
    return child;
}

bool ReadUntil(CChildLines& child, const std::string& prefix, std::string* last) {
    std::string line;
    while (child.ReadLine(kLineMs, &line)) {
        *last = line;
        // Tested before "bad", so a caller may wait for a "bad" line itself.
        if (line.rfind(prefix, 0) == 0)
            return true;
        if (line.rfind("bad", 0) == 0)
            return false;
    }
    return false;
}

std::string Ask(CChildLines& helper, const std::string& line) {
    std::string answer;
    return helper.WriteLine(line) && helper.ReadLine(kLineMs, &answer) ? answer : "";
}

KeeperStat Stat(CChildLines& keeper) {
    KeeperStat stat;
    std::string line;
    std::string word;
    if (keeper.WriteLine("stat") && keeper.ReadLine(kLineMs, &line)) {
        // Labels are skipped unchecked and only the order counts: "a 3 b 4 c 1 d 0" gives ok 3,
        // threads 4, fails 1, wrong 0.
        std::istringstream(line) >> word >> stat.ok >> word >> stat.threads >> word >> stat.fails >>
            word >> stat.wrong;
    }
    return stat;
}

bool Recovered(CChildLines& keeper, unsigned fails) {
    return kvtest::WaitUntil(
        "every thread of process " + std::to_string(keeper.Pid()) + " signing again",
        kRecoverWaitMs,
        [&] {
            const KeeperStat stat = Stat(keeper);
            // An unanswered Stat is all zeros, which would pass as 0 == 0 without the test on
            // threads.
            return stat.threads != 0 && stat.ok == stat.threads && stat.fails >= fails;
        },
        kStatPauseMs);
}

void CDeliverClientTest::ExpectFreshLogin() {
    auto fresh = Client({"login"});
    std::string p11;
    std::string skf;
    EXPECT_TRUE(fresh->ReadLine(kLineMs, &p11) && fresh->ReadLine(kLineMs, &skf));
    EXPECT_EQ(p11, "p11 0");
    EXPECT_EQ(skf, "skf 0");
    EXPECT_EQ(fresh->Wait(60), 0);
}

}  // namespace KvDeliver
