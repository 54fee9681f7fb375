// The places a user's processes keep their objects in, when they are not as they should be. With
// /tmp full a process of the user still starts the library, logs in through both faces and signs
// (the library writes nothing to /tmp). A runtime directory that turns read-only, full or closed
// while a process of the user works in it stays the user's only place: that process goes on
// signing there and a new one is refused at its start, neither going to /dev/shm. Each case in a
// scenario of private /tmp, /run and /dev/shm (KvUsers.h).

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DeliverChild.h"
#include "DeliverClients.h"
#include "DeliverToken.h"
#include "KvUsers.h"

namespace {

using KvUsers::kVictimUid;

constexpr int kPlacesScenarioSec = 600;

bool AsUser() {
    return KvUsers::BecomeUser(kVictimUid);
}

// A client of the token library run by the user.
std::vector<std::string> Client(std::initializer_list<const char*> args) {
    std::vector<std::string> argv = {KV_CLIENT_PATH, KV_MODULE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// /tmp, given a size and filled; the token's daemon in it stays reachable.
int TmpFullScenario() {
    KvDeliver::CDeliverToken token("rsa");
    SCENARIO_CHECK(token.Ready());
    // The token is the machine's: every user of the scenario reaches it.
    SCENARIO_CHECK(token.ShareWithAllUsers());
    SCENARIO_CHECK(KvUsers::MakeRuntimeDir(kVictimUid) &&
                   mount(nullptr, "/tmp", nullptr, MS_REMOUNT, "size=4m,mode=1777") == 0 &&
                   KvUsers::FillPlace("/tmp"));
    const std::vector<std::string> env = {"VTOKEN_SOCKET=" + token.Daemon().Socket()};
    KvDeliver::CChildLines login(Client({"login"}), env, AsUser);
    std::string p11;
    std::string skf;
    SCENARIO_CHECK(login.ReadLine(KvDeliver::kLineMs, &p11) &&
                   login.ReadLine(KvDeliver::kLineMs, &skf));
    SCENARIO_CHECK(p11 == "p11 0" && skf == "skf 0");
    SCENARIO_CHECK(login.Wait(60) == 0);
    KvDeliver::CChildLines signer(Client({"sign", "1"}), env, AsUser);
    std::string last;
    SCENARIO_CHECK(KvDeliver::ReadUntil(signer, "done", &last));
    SCENARIO_CHECK(signer.Wait(60) == 0);
    return 0;
}

TEST(Places, WithTmpFullTheUserStartsLogsInAndSigns) {
    EXPECT_SCENARIO_PASSES(TmpFullScenario, kPlacesScenarioSec,
                           "needs root for another user and mounts of its own");
}

using KvUsers::EnSpoilt;

struct SpoiltCase {
    const char* what;
    EnSpoilt spoilt;
};

// The names in /dev/shm that are the user's.
int UsersNamesInShm() {
    DIR* dir = opendir("/dev/shm");
    int count = 0;
    while (const dirent* e = dir == nullptr ? nullptr : readdir(dir)) {
        struct stat st {};
        const std::string path = std::string("/dev/shm/") + e->d_name;
        count += lstat(path.c_str(), &st) == 0 && st.st_uid == kVictimUid;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return count;
}

int SpoiltBetweenTwoProcesses(EnSpoilt spoilt) {
    KvDeliver::CDeliverToken token("rsa");
    SCENARIO_CHECK(token.Ready());
    SCENARIO_CHECK(token.ShareWithAllUsers());
    // Room for the objects, until it is filled.
    SCENARIO_CHECK(KvUsers::MountRuntimeDir(kVictimUid, 8192));
    const std::vector<std::string> env = {"VTOKEN_SOCKET=" + token.Daemon().Socket()};
    KvDeliver::CChildLines first(Client({"hold"}), env, AsUser);
    SCENARIO_CHECK(KvDeliver::Ask(first, "sign") == "ok");
    SCENARIO_CHECK(KvUsers::SpoilRuntimeDir(kVictimUid, spoilt));
    // The second process is refused at its start, with the result the library gives when it has
    // no place for its objects.
    KvDeliver::CChildLines second(Client({"login"}), env, AsUser);
    std::string line;
    SCENARIO_CHECK(second.ReadLine(KvDeliver::kLineMs, &line));
    SCENARIO_CHECK(line == "bad initialize 6");
    SCENARIO_CHECK(second.Wait(60) == 2);
    // The first goes on where it was.
    SCENARIO_CHECK(KvDeliver::Ask(first, "sign") == "ok");
    SCENARIO_CHECK(UsersNamesInShm() == 0);
    SCENARIO_CHECK(first.WriteLine("quit") && first.Wait(60) == 0);
    SCENARIO_CHECK(UsersNamesInShm() == 0);
    return 0;
}

class SpoiltRuntimeDir : public ::testing::TestWithParam<SpoiltCase> {};

TEST_P(SpoiltRuntimeDir, StaysTheOnePlaceAndANewProcessIsRefused) {
    EXPECT_SCENARIO_PASSES([&] { return SpoiltBetweenTwoProcesses(GetParam().spoilt); },
                           kPlacesScenarioSec, "needs root for another user and mounts of its own");
}

INSTANTIATE_TEST_SUITE_P(Places, SpoiltRuntimeDir,
                         ::testing::Values(SpoiltCase{"ReadOnly", EnSpoilt::kReadOnly},
                                           SpoiltCase{"Full", EnSpoilt::kFull},
                                           SpoiltCase{"Closed", EnSpoilt::kClosed}),
                         [](const ::testing::TestParamInfo<SpoiltCase>& info) {
                             return std::string(info.param.what);
                         });

}  // namespace
