// SKF_ECCSignData of libdrav_1r99 by two users without a runtime directory, on one second-family
// virtual token without its timing model, in a private /tmp, /run and /dev/shm. The sides:
//   "ours": a user whose name in /tmp another user took and who has 100,000 names planted under
//           its prefix: its lock is in its home, which the driver finds without reading /tmp;
//   "none": a user with its own plain directory in /tmp and nothing planted.
// Two rows:
//   SKF_ECCSignData: one process signs for both (each logged in once), taking each side's
//           effective user id while that side signs: the driver finds a user's lock by it;
//   OneSignatureProcess: a fresh process of the side's user (this program again) loads the
//           library, logs in and signs once, as a command-line client does.
// The table gives rates per second and the ratio ours / none (target: 1 / 1.2 = 0.83 or more).
// Needs root (it switches users).
//
// The program loads the libusb stand-in itself (it runs itself again with LD_LIBRARY_PATH).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../support/KvBenchMain.h"
#include "../support/KvRatioReporter.h"
#include "Skf2UserToken.h"
#include "Skf2Users.h"

namespace {

constexpr int kPlantedNames = 100000;
constexpr int kBenchSec = 3600;
// The mode in which this program is the fresh process of a user: it signs once and ends.
constexpr const char* kOneSignature = "--one-signature";

struct Side {
    const char* name;
    uid_t uid;
    Skf2Test::CSkf2Session session;
};

Side g_sides[] = {{"ours", Skf2Test::kVictimUid, {}}, {"none", Skf2Test::kThirdUid, {}}};
SkfLib* g_skf = nullptr;
std::string g_serial;

// The side's effective user id for a scope; root again after it.
class CActingAs {
public:
    explicit CActingAs(uid_t uid) { ok_ = seteuid(uid) == 0; }
    ~CActingAs() { (void)!seteuid(0); }
    CActingAs(const CActingAs&) = delete;
    CActingAs& operator=(const CActingAs&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

void Sign(benchmark::State& state, Side* side) {
    const CActingAs as(side->uid);
    for (auto _ : state) {
        if (!as.ok() || Skf2Test::Sign(*g_skf, side->session) != SAR_OK) {
            state.SkipWithError("the signature failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// This program again as the side's user, in its one-signature mode; true when it signed.
bool FreshProcessSigns(uid_t uid) {
    const pid_t child = fork();
    if (child == 0) {
        if (Skf2Test::BecomeUser(uid)) {
            execl("/proc/self/exe", "bench_skf2_lock_places", kOneSignature, g_serial.c_str(),
                  nullptr);
        }
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void OneSignatureProcess(benchmark::State& state, Side* side) {
    for (auto _ : state) {
        if (!FreshProcessSigns(side->uid)) {
            state.SkipWithError("the fresh process did not sign");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The fresh process: loads the library, logs in and signs once.
int SignOnce(const char* serial) {
    SkfLib skf;
    std::string why;
    Skf2Test::CSkf2Session session;
    return skf.Open(KV_SKF2_LIBRARY, &why) && Skf2Test::LogIn(skf, serial, &session) == SAR_OK &&
                   Skf2Test::Sign(skf, session) == SAR_OK
               ? 0
               : 1;
}

int Run(int argc, char** argv) {
    Skf2Test::CSkf2Bus bus;
    SkfLib skf;
    std::string why;
    if (!bus.Start() || Skf2Test::GiveHome(Skf2Test::kVictimUid).empty() ||
        !Skf2Test::PlantLockNames(Skf2Test::kVictimUid, kPlantedNames) ||
        !skf.Open(KV_SKF2_LIBRARY, &why)) {
        std::fprintf(stderr, "bench_skf2_lock_places: no token, names or library %s\n",
                     why.c_str());
        return 1;
    }
    g_skf = &skf;
    g_serial = bus.serial;
    for (Side& side : g_sides) {
        const CActingAs as(side.uid);
        if (!as.ok() || Skf2Test::LogIn(skf, bus.serial, &side.session) != SAR_OK) {
            std::fprintf(stderr, "bench_skf2_lock_places: %s could not log in\n", side.name);
            return 1;
        }
        const std::string name = std::string("SKF_ECCSignData/") + side.name;
        benchmark::RegisterBenchmark(name.c_str(), Sign, &side)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        const std::string fresh = std::string("OneSignatureProcess/") + side.name;
        benchmark::RegisterBenchmark(fresh.c_str(), OneSignatureProcess, &side)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    KvRatioReporter reporter({"none"}, "items_per_second", "signatures/s", 1.0);
    return KvBenchRun(argc, argv,
                      {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                       "--benchmark_min_time=0.2"},
                      &reporter);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kOneSignature) == 0) {
        return SignOnce(argv[2]);
    }
    KvSim::ReExecWithStandIn(argv);
    if (!Skf2Test::CanSwitchUsers()) {
        std::fprintf(stderr, "bench_skf2_lock_places: needs root to sign as other users\n");
        return 1;
    }
    return Skf2Test::RunIsolated([&] { return Run(argc, argv); }, kBenchSec);
}
