// One signature per iteration through the SKF exports, with the user logged in and the
// container open, on the virtual token without a timing model (the card answers at once):
//   "SKF_ECCSignData/<side>": SM2 over a 32-byte digest with the container's signing key;
//   "SKF_RSASignData/<side>": RSA-2048 over a SHA-256 DigestInfo.
// The sides: "ours" is libdrav_1r99 on a second-family token (bulk framing), "KvVeltoSKF" the
// token library's SKF face on a first-family token. Counters per signature: "apdus" (commands
// the token received), "packets" (USB packets both ways), "host_us" (this process's CPU time:
// the card runs in the daemon's process). The table after the report gives signatures per
// second and the ratio ours / token library (medians of interleaved repetitions).
//
// The program loads the libusb stand-in itself (it runs itself again with LD_LIBRARY_PATH).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "../support/KvBenchMain.h"
#include "../support/KvRatioReporter.h"
#include "KvSimDaemonProcess.h"
#include "gmt0016/SkfFunctions.h"

namespace {

constexpr const char* kUserPin = "11223344";

// The functions a signing application needs, taken by name from one library.
struct SkfSide {
    const char* name;
    const char* path;
    const char* port;
    const char* tokenOptions;
    gmt0016::Fn_SKF_EnumDev* enumDev = nullptr;
    gmt0016::Fn_SKF_ConnectDev* connectDev = nullptr;
    gmt0016::Fn_SKF_OpenApplication* openApplication = nullptr;
    gmt0016::Fn_SKF_VerifyPIN* verifyPin = nullptr;
    gmt0016::Fn_SKF_OpenContainer* openContainer = nullptr;
    gmt0016::Fn_SKF_ECCSignData* eccSign = nullptr;
    gmt0016::Fn_SKF_RSASignData* rsaSign = nullptr;
    HCONTAINER sm2 = nullptr;
    HCONTAINER rsa = nullptr;

    template <typename F>
    bool Take(void* lib, const char* symbol, F* to) {
        *to = reinterpret_cast<F>(dlsym(lib, symbol));
        return *to != nullptr;
    }

    // Loads the library, connects to its token, logs the user in and opens both containers.
    bool Open() {
        void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr || !Take(lib, "SKF_EnumDev", &enumDev) ||
            !Take(lib, "SKF_ConnectDev", &connectDev) ||
            !Take(lib, "SKF_OpenApplication", &openApplication) ||
            !Take(lib, "SKF_VerifyPIN", &verifyPin) ||
            !Take(lib, "SKF_OpenContainer", &openContainer) ||
            !Take(lib, "SKF_ECCSignData", &eccSign) || !Take(lib, "SKF_RSASignData", &rsaSign)) {
            return false;
        }
        char names[256] = {};
        ULONG size = sizeof(names);
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        ULONG tries = 0;
        return enumDev(TRUE, names, &size) == SAR_OK && connectDev(names, &dev) == SAR_OK &&
               openApplication(dev, const_cast<char*>("APP"), &app) == SAR_OK &&
               verifyPin(app, USER_TYPE, const_cast<char*>(kUserPin), &tries) == SAR_OK &&
               openContainer(app, const_cast<char*>("sm2-2"), &sm2) == SAR_OK &&
               openContainer(app, const_cast<char*>("rsa-1"), &rsa) == SAR_OK;
    }
};

SkfSide g_sides[] = {{"ours", KV_SKF2_LIBRARY, "1-3", "family=2 transport=bulk"},
                     {"KvVeltoSKF", KV_TOKEN_LIBRARY, "1-2", ""}};
KvSim::CKvSimDaemonProcess* g_daemon = nullptr;

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A figure of the port's `stats` line.
double Stat(const char* port, const char* key) {
    std::string reply;
    g_daemon->Ctl(std::string("stats ") + port, &reply);
    const std::string field = std::string(" ") + key + "=";
    const size_t at = (" " + reply).find(field);
    return at == std::string::npos ? 0 : std::stod(reply.substr(at + field.size() - 1));
}

double Packets(const char* port) {
    return Stat(port, "packets-out") + Stat(port, "packets-in");
}

// The SHA-256 DigestInfo prefix and a fixed digest: what an RSA signer hands the token.
const BYTE kDigestInfo[51] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                              0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20, 0x5a, 0x5a, 0x5a,
                              0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a,
                              0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a,
                              0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a};

bool SignOnce(SkfSide& side, bool sm2) {
    if (sm2) {
        BYTE digest[32];
        std::memset(digest, 0x5a, sizeof(digest));
        ECCSIGNATUREBLOB signature{};
        return side.eccSign(side.sm2, digest, sizeof(digest), &signature) == SAR_OK;
    }
    BYTE signature[256];
    ULONG len = sizeof(signature);
    return side.rsaSign(side.rsa, const_cast<BYTE*>(kDigestInfo), sizeof(kDigestInfo), signature,
                        &len) == SAR_OK;
}

void Sign(benchmark::State& state, SkfSide* side, bool sm2) {
    const double commands = Stat(side->port, "commands");
    const double packets = Packets(side->port);
    const double cpu = ProcessCpuSeconds();
    for (auto _ : state) {
        if (!SignOnce(*side, sm2)) {
            state.SkipWithError("the signature failed");
            return;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["host_us"] = (ProcessCpuSeconds() - cpu) / n * 1e6;
    state.counters["apdus"] = (Stat(side->port, "commands") - commands) / n;
    state.counters["packets"] = (Packets(side->port) - packets) / n;
    state.SetItemsProcessed(state.iterations());
}

bool SetUp(KvSim::CKvSimDaemonProcess* daemon) {
    if (!daemon->Start()) {
        return false;
    }
    for (SkfSide& side : g_sides) {
        const std::string plug = std::string("plug ") + side.port +
                                 " app=APP keys=rsa,sm2 userpin=" + kUserPin + " " +
                                 side.tokenOptions;
        if (!daemon->Ctl(plug)) {
            return false;
        }
    }
    for (SkfSide& side : g_sides) {
        if (!side.Open()) {
            std::fprintf(stderr, "bench_skf2: %s could not open its token\n", side.path);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    KvSim::ReExecWithStandIn(argv);
    KvSim::CKvSimDaemonProcess daemon;
    g_daemon = &daemon;
    if (!SetUp(&daemon)) {
        std::fprintf(stderr, "bench_skf2: the virtual tokens could not be set up\n");
        return 1;
    }
    for (SkfSide& side : g_sides) {
        for (const bool sm2 : {true, false}) {
            const std::string name =
                std::string(sm2 ? "SKF_ECCSignData/" : "SKF_RSASignData/") + side.name;
            benchmark::RegisterBenchmark(name.c_str(), Sign, &side, sm2)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    KvRatioReporter reporter({"KvVeltoSKF"}, "items_per_second", "signatures/s", 1.0);
    return KvBenchRun(argc, argv,
                      {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                       "--benchmark_min_time=0.2"},
                      &reporter);
}
