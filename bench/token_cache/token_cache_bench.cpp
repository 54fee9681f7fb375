// "Open the token and list its applications and containers" in a second process, on a token
// with 4 applications of 8 containers (each with a signing certificate), while a first process
// holds the shared token cache:
//   - "second_process/fresh": the first process used the cache just now (its stamp is set ahead
//     of the clock, so the run does not depend on timing), the second reuses it;
//   - "second_process/stale": the stamp is 5 s old, the second process rebuilds the cache and
//     reads the token again.
// Counters: APDUs the token received and USB packets per listing; the time is the second
// process's own, from opening the device layer to the last container's information, on a
// token whose timing model charges 1 ms per packet.
//
// The program loads the libusb stand-in itself (it runs itself again with LD_LIBRARY_PATH).
#include <benchmark/benchmark.h>
#include <libusb.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CtxFixture.h"
#include "platform/os/KvOs.h"
#include "KvSimDaemonProcess.h"
#include "base/KvEditionProfile.h"
#include "driver/ctx/app/KvTokAppEntries.h"

namespace {

using KvCtxTest::Attach;
using KvCtxTest::CGate;
using KvCtxTest::Locked;
using KvDevTest::CChild;

constexpr int kApps = 4;
constexpr int kContainers = 8;

KvSim::CKvSimDaemonProcess* g_daemon = nullptr;
KvDevConfig g_config = {};
std::string g_port = "1-2";
CGate* g_holderGate = nullptr;
CChild* g_holder = nullptr;

std::string AppName(int a) {
    return "BENCHAPP" + std::to_string(a);
}

// The daemon's figure of a "stats" word for the token.
uint64_t Stat(const std::string& word) {
    std::string reply;
    g_daemon->Ctl("stats " + g_port, &reply);
    const size_t at = reply.find(word + "=");
    return at == std::string::npos ? 0 : std::stoull(reply.substr(at + word.size() + 1));
}

uint32_t Provision(CChild&) {
    const uint32_t slot = Attach(g_config);
    if (slot == 0) {
        return 1;
    }
    const std::vector<uint8_t> cert(900, 0x30);
    for (int a = 0; a < kApps; ++a) {
        uint32_t session = 0;
        if (KvCtxTest::CreateApp(slot, AppName(a), &session) != 0) {
            return 2;
        }
        for (int c = 0; c < kContainers; ++c) {
            const std::string name = "CNT" + std::to_string(c);
            const uint32_t rc = Locked(slot, [&] {
                uint32_t handle = 0;
                uint32_t r = KvTokCntCreate(slot, session, name.c_str(), &handle);
                return r != 0 ? r : KvTokCntWriteCert(slot, session, handle, 2, cert.data(), 900);
            });
            if (rc != 0) {
                return 3;
            }
        }
    }
    return 0;
}

// Lists every application and container with its information; 0 or the first failure.
uint32_t ListAll(uint32_t slot) {
    return Locked(slot, [&] {
        uint8_t names[1024];
        uint32_t length = sizeof(names);
        uint32_t rc = KvTokAppEnum(slot, names, &length);
        for (uint32_t at = 0; rc == 0 && at < length && names[at] != 0;) {
            const char* app = reinterpret_cast<const char*>(names + at);
            at += static_cast<uint32_t>(strlen(app)) + 1;
            uint32_t session = 0;
            uint32_t handles[32];
            uint32_t count = 32;
            rc = KvTokAppOpen(slot, app, &session);
            if (rc == 0) {
                rc = KvTokCntList(slot, session, handles, &count);
            }
            for (uint32_t i = 0; rc == 0 && i < count; ++i) {
                BlkTokenCntInfoOutTag info;
                rc = KvTokCntGetInfo(slot, session, handles[i], &info);
            }
        }
        return rc;
    });
}

// The first process: loads everything, then sets its stamp as told until "end".
int Holder(CChild& c) {
    const uint32_t slot = Attach(g_config);
    if (slot == 0 || ListAll(slot) != 0) {
        return 1;
    }
    std::string word;
    for (;;) {
        c.Say("ready");
        if (!g_holderGate->Wait(&word, 600000) || word == "end") {
            return 0;
        }
        const uint64_t now = KvOsGetTickCount64();
        Locked(slot, [&] {
            KvCtxTest::Ctx(slot)->cache->lastUse = word == "fresh" ? now + 3600 * 1000 : now - 5000;
            return 0u;
        });
    }
}

void SecondProcess(benchmark::State& state, const char* stamp) {
    uint64_t apdus = 0;
    uint64_t packets = 0;
    for (auto _ : state) {
        std::string line;
        g_holderGate->Open(stamp);
        if (!g_holder->ReadLine(&line)) {
            state.SkipWithError("the first process does not answer");
            return;
        }
        const uint64_t commandsBefore = Stat("commands");
        const uint64_t packetsBefore = Stat("packets-out") + Stat("packets-in");
        CChild second([&](CChild& c) {
            const auto start = std::chrono::steady_clock::now();
            const uint32_t slot = Attach(g_config);
            if (slot == 0 || ListAll(slot) != 0) {
                return 1;
            }
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            c.Say(std::to_string(took.count()));
            return Locked(slot, [&] { return KvTokCtxClose(KvCtxTest::Ctx(slot), 0); }) == 0 ? 0
                                                                                             : 2;
        });
        std::vector<std::string> lines;
        if (!second.Wait(&lines) || lines.size() != 1) {
            state.SkipWithError("the second process failed");
            return;
        }
        state.SetIterationTime(std::stod(lines[0]));
        apdus += Stat("commands") - commandsBefore;
        packets += Stat("packets-out") + Stat("packets-in") - packetsBefore;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["apdus"] = static_cast<double>(apdus) / n;
    state.counters["packets"] = static_cast<double>(packets) / n;
}

bool SetUp() {
    KvEditionProfile* profile = nullptr;
    if (!g_daemon->Start() || KvGetEditionProfile(&profile) != 0) {
        return false;
    }
    g_config = profile->devConfig;
    std::random_device rd;
    g_config.productId = 0x7D000000u | (rd() & 0x00FFFFFFu);
    std::ostringstream serial;
    serial << "BENCH" << std::hex << rd();
    if (!g_daemon->Ctl("plug " + g_port + " serial=" + serial.str() + " timing=on packetms=1")) {
        return false;
    }
    CChild provision([](CChild& c) { return static_cast<int>(Provision(c)); });
    std::vector<std::string> lines;
    return provision.Wait(&lines, 600000);
}

}  // namespace

int main(int argc, char** argv) {
    KvSim::ReExecWithStandIn(argv);
    KvSim::CKvSimDaemonProcess daemon;
    g_daemon = &daemon;
    if (!SetUp()) {
        std::fprintf(stderr, "bench_token_cache: the virtual token could not be set up\n");
        return 1;
    }
    CGate gate;
    g_holderGate = &gate;
    CChild holder(Holder);
    g_holder = &holder;
    std::string line;
    if (!holder.ReadLine(&line, 600000)) {
        std::fprintf(stderr, "bench_token_cache: the first process did not start\n");
        return 1;
    }
    for (const char* stamp : {"fresh", "stale"}) {
        benchmark::RegisterBenchmark((std::string("second_process/") + stamp).c_str(),
                                     SecondProcess, stamp)
            ->UseManualTime()
            ->Iterations(10)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gate.Open("end");
    std::vector<std::string> lines;
    holder.Wait(&lines);
    return 0;
}
