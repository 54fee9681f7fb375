// The places a user's processes keep their objects in, when they are not as they should be: the
// user's runtime directory mounted read-only or full, /tmp full. A process of the user still
// starts the library, logs in through both faces and signs (the objects go to the user's own
// directory in /dev/shm; the library writes nothing to /tmp). Each case in a scenario of private
// /tmp, /run and /dev/shm (KvUsers.h).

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

enum class EnPlace { kRuntimeReadOnly, kRuntimeFull, kTmpFull };

struct PlaceCase {
    const char* what;
    EnPlace place;
};

// The user's runtime directory as a small file system of the user's own.
bool SmallRuntimeDir(const std::string& dir) {
    const std::string options = "size=64k,mode=0700,uid=" + std::to_string(kVictimUid) +
                                ",gid=" + std::to_string(kVictimUid);
    return mkdir(dir.c_str(), 0700) == 0 &&
           mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool SpoilPlace(EnPlace place) {
    const std::string runtime = "/run/user/" + std::to_string(kVictimUid);
    switch (place) {
        case EnPlace::kRuntimeReadOnly:
            return SmallRuntimeDir(runtime) &&
                   mount(nullptr, runtime.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        case EnPlace::kRuntimeFull:
            return SmallRuntimeDir(runtime) && KvUsers::FillPlace(runtime);
        case EnPlace::kTmpFull:
            // The scenario's own /tmp, the token's daemon in it, given a size and filled.
            return KvUsers::MakeRuntimeDir(kVictimUid) &&
                   mount(nullptr, "/tmp", nullptr, MS_REMOUNT, "size=4m,mode=1777") == 0 &&
                   KvUsers::FillPlace("/tmp");
    }
    return false;
}

int PlacesScenario(EnPlace place) {
    KvDeliver::CDeliverToken token("rsa");
    SCENARIO_CHECK(token.Ready());
    // The token is the machine's: every user of the scenario reaches it.
    SCENARIO_CHECK(token.ShareWithAllUsers());
    const std::string socket = token.Daemon().Socket();
    SCENARIO_CHECK(SpoilPlace(place));
    const std::vector<std::string> env = {"VTOKEN_SOCKET=" + socket};
    const auto asUser = [] { return KvUsers::BecomeUser(kVictimUid); };
    KvDeliver::CChildLines login({KV_CLIENT_PATH, KV_MODULE_PATH, "login"}, env, asUser);
    std::string p11;
    std::string skf;
    SCENARIO_CHECK(login.ReadLine(KvDeliver::kLineMs, &p11) &&
                   login.ReadLine(KvDeliver::kLineMs, &skf));
    SCENARIO_CHECK(p11 == "p11 0" && skf == "skf 0");
    SCENARIO_CHECK(login.Wait(60) == 0);
    KvDeliver::CChildLines signer({KV_CLIENT_PATH, KV_MODULE_PATH, "sign", "1"}, env, asUser);
    std::string last;
    SCENARIO_CHECK(KvDeliver::ReadUntil(signer, "done", &last));
    SCENARIO_CHECK(signer.Wait(60) == 0);
    return 0;
}

class Places : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Places, TheUserStartsLogsInAndSigns) {
    if (!KvUsers::CanSwitchUsers()) {
        GTEST_SKIP() << "needs root for another user and mounts of its own";
    }
    EXPECT_EQ(
        KvUsers::RunIsolated([&] { return PlacesScenario(GetParam().place); }, kPlacesScenarioSec),
        0)
        << "the scenario's failure is on stderr above";
}

INSTANTIATE_TEST_SUITE_P(
    Spoilt, Places,
    ::testing::Values(PlaceCase{"RuntimeDirReadOnly", EnPlace::kRuntimeReadOnly},
                      PlaceCase{"RuntimeDirFull", EnPlace::kRuntimeFull},
                      PlaceCase{"TmpFull", EnPlace::kTmpFull}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.what); });

}  // namespace
