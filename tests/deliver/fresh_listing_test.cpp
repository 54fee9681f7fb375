// A command-line client run afresh on a token the user's processes already know: while a
// long-lived process of the user keeps the token library loaded, each new pkcs11-tool lists a
// token of a hundred objects from the user's token cache, asking the token only what opening it
// takes (its device information, the application and the check of its container list). When
// another user changed the token in between, the next new process lists the change. The
// long-lived process either keeps no session (each new process is the application's only user:
// it opens the application again and the cache confirms what it kept of it) or keeps a signing
// session (the application stays open and the cache's check confirms it).
//
// Every process runs as a user of its own in a scenario of private /tmp, /run and /dev/shm
// (KvUsers.h); what the token received is its daemon's command log.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DeliverChild.h"
#include "DeliverClients.h"
#include "DeliverToken.h"
#include "KvUsers.h"

// A namespace of its own: the unity build joins this file with the other scenarios.
namespace FreshListing {

using KvDeliver::Ask;
using KvDeliver::CChildLines;
using KvUsers::kOtherUid;
using KvUsers::kVictimUid;

constexpr int kScenarioSec = 600;
constexpr int kToolMs = 120000;
// 25 containers of two key pairs with certificates: 100 objects before a login.
constexpr int kContainers = 25;
// What opening the token and its application takes: device information (80 04), the
// applications (80 22), the open (80 26) and the container list (80 46), and the close of the
// application (80 28) by its last user. The check of the cache (80 04, 80 26, 80 46) comes again
// when a step of the tool took longer than the cache trusts itself without asking the token (a
// busy machine, a sanitizer build); the applications are listed and closed once.
const std::set<std::string> kOpening = {"8004", "8022", "8026", "8046", "8028"};
const std::set<std::string> kOnce = {"8022", "8028"};

// Whether a new process sent only what opening the token takes: nothing of its content was read.
bool OnlyOpening(const std::vector<std::string>& sent) {
    return std::all_of(sent.begin(), sent.end(), [&](const std::string& c) {
        return kOpening.count(c) == 1 &&
               (kOnce.count(c) == 0 || std::count(sent.begin(), sent.end(), c) == 1);
    });
}

std::string Keys() {
    std::string keys;
    for (int i = 0; i < kContainers; ++i) {
        keys += std::string(i == 0 ? "" : ",") + (i % 2 == 0 ? "rsa" : "sm2");
    }
    return keys;
}

// pkcs11-tool -O as the user, a new process: the IDs of the objects it listed, one per object,
// empty when it failed.
std::multiset<std::string> ListAsUser(const KvDeliver::CDeliverToken& token) {
    CChildLines tool({"pkcs11-tool", "--module", KV_MODULE_PATH, "-O"}, token.ClientEnv(),
                     [] { return KvUsers::BecomeUser(kVictimUid); });
    std::multiset<std::string> ids;
    std::string line;
    while (tool.ReadLine(kToolMs, &line)) {
        const size_t at = line.find("ID:");
        if (at != std::string::npos) {
            ids.insert(line.substr(line.find_first_not_of(' ', at + 3)));
        }
    }
    return tool.Wait(kToolMs / 1000) == 0 ? ids : std::multiset<std::string>{};
}

// The commands the token received since the log was last cleared, by CLA and INS, one per
// exchange; the log is cleared.
std::vector<std::string> TakeCommands(KvDeliver::CDeliverToken& token) {
    std::string log;
    std::vector<std::string> commands;
    if (!token.Daemon().Ctl(std::string("log ") + KvDeliver::kPort, &log) ||
        !token.Daemon().Ctl(std::string("log ") + KvDeliver::kPort + " clear")) {
        return {"(no log)"};
    }
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() >= 4) {
            commands.push_back(line.substr(0, 4));
        }
    }
    return commands;
}

std::string Joined(const std::vector<std::string>& commands) {
    std::string all;
    for (const std::string& c : commands) {
        all += c + " ";
    }
    return all;
}

int Scenario(bool holderSigns) {
    KvDeliver::CDeliverToken token(Keys());
    SCENARIO_CHECK(token.Ready());
    const std::string socket = token.Daemon().Socket();
    SCENARIO_CHECK(chmod(socket.substr(0, socket.rfind('/')).c_str(), 0755) == 0);
    SCENARIO_CHECK(chmod(socket.c_str(), 0666) == 0);
    SCENARIO_CHECK(KvUsers::MakeRuntimeDir(kVictimUid) && KvUsers::MakeRuntimeDir(kOtherUid));
    const std::vector<std::string> env = {"VTOKEN_SOCKET=" + socket};

    // The user's long-lived process, and a first listing that fills the user's cache.
    CChildLines holder({KV_CLIENT_PATH, KV_MODULE_PATH, "hold"}, env,
                       [] { return KvUsers::BecomeUser(kVictimUid); });
    SCENARIO_CHECK(Ask(holder, "ids").rfind("ids ", 0) == 0);
    SCENARIO_CHECK(!holderSigns || Ask(holder, "sign") == "ok");
    const std::multiset<std::string> first = ListAsUser(token);
    SCENARIO_CHECK(first.size() == 4 * kContainers);

    // New processes list it all again from the cache, right after the one before and past the
    // window in which the cache trusts itself without asking the token.
    for (const bool pause : {false, true}) {
        if (pause) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        TakeCommands(token);
        SCENARIO_CHECK(ListAsUser(token) == first);
        const std::vector<std::string> sent = TakeCommands(token);
        if (!OnlyOpening(sent)) {
            std::fprintf(stderr, "a new listing%s sent %s\n", pause ? " after a pause" : "",
                         Joined(sent).c_str());
            return 1;
        }
    }

    // Another user deletes a container and ends; the user's next new process lists the change.
    CChildLines other({KV_CLIENT_PATH, KV_MODULE_PATH, "skf"}, env,
                      [] { return KvUsers::BecomeUser(kOtherUid); });
    SCENARIO_CHECK(Ask(other, "verify 1 user1234") == "rv 0");
    SCENARIO_CHECK(Ask(other, "delete sm2-2") == "rv 0");
    SCENARIO_CHECK(other.WriteLine("quit") && other.Wait(60) == 0);
    const std::multiset<std::string> after = ListAsUser(token);
    SCENARIO_CHECK(after.size() == 4 * (kContainers - 1));
    SCENARIO_CHECK(after.count(KvDeliver::Hex("sm2-2#1")) == 0);
    SCENARIO_CHECK(after.count(KvDeliver::Hex("rsa-1#1")) == 2);
    SCENARIO_CHECK(holder.WriteLine("quit") && holder.Wait(60) == 0);
    return 0;
}

TEST(FreshListing, ANewClientListsFromTheUsersCacheAndSeesAnotherUsersChange) {
    if (!KvUsers::CanSwitchUsers()) {
        GTEST_SKIP() << "needs root for other users and private places";
    }
    for (const bool holderSigns : {false, true}) {
        SCOPED_TRACE(holderSigns ? "the long-lived process keeps a signing session"
                                 : "the long-lived process keeps no session");
        EXPECT_EQ(
            KvUsers::RunIsolated([holderSigns] { return Scenario(holderSigns); }, kScenarioSec), 0)
            << "the scenario's own messages are on the error stream above";
    }
}

}  // namespace FreshListing
