// One APDU of 32 bytes out and 256 bytes back over each framing, on the virtual token:
// round trips per second, the client process's CPU per exchange, the virtual token daemon's
// CPU per exchange, and the packets (64-byte full-speed units, as the token counts them) per
// exchange next to the fewest the framing allows. Each framing runs
//   - "device-layer": our framing with the device opened, claimed, released and closed around
//     each exchange, as the device layer's transports do it: what the library pays;
//   - "held-open": the same framing over a device opened once;
//   - "reference": the simulation's own test client (a second implementation of the framing,
//     written for the tests), to tell the framing's cost from the simulated bus's;
//   - "timed/held-open" and "timed/reference": the same on a token with the timing model at
//     1 ms per packet, where the time per exchange should equal the packet count.
//
// The program loads the libusb stand-in itself (it runs itself again with LD_LIBRARY_PATH).
#include <benchmark/benchmark.h>
#include <libusb.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KvSimApdus.h"
#include "KvSimBulkClient.h"
#include "KvSimDaemonProcess.h"
#include "KvSimHidClient.h"
#include "usb_framings.h"
#include "usb_sim_setup.h"

namespace {

using KvSim::Bytes;
using KvUsbTest::BlkFramingTag;
using KvUsbTest::EnFraming;

constexpr uint32_t kAnswer = 256;
const std::string kFileName = "bench-file-000017";  // makes the read APDU 32 bytes long

KvSim::CKvSimDaemonProcess* g_daemon = nullptr;
KvUsbTest::ManagerPtr* g_manager = nullptr;

// Full-speed packets of a transfer, as the token's timing model counts them.
uint32_t PacketsOf(uint32_t n) {
    return n == 0 ? 1 : (n + 63) / 64;
}

// The fewest packets an exchange of this APDU can take in a framing.
uint32_t MinimumPackets(EnFraming f, uint32_t out, uint32_t in) {
    const uint32_t answer = in + 2;  // data and status word
    switch (f) {
        case EnFraming::kHidPacket:
            return (out + 60) / 61 + (answer + 60) / 61;
        case EnFraming::kHidSized:
            return PacketsOf((out + 3 + 7) / 8 * 8) + PacketsOf((answer + 3 + 7) / 8 * 8);
        case EnFraming::kCcid:
            return PacketsOf(10 + out) + PacketsOf(10 + answer);
        case EnFraming::kScsiDefault:  // CBW, data, CSW for the send and for the fetch
            return 2 * (1 + 1) + PacketsOf(out) + PacketsOf(2 + answer);
        case EnFraming::kScsiRedodazor:
            return 2 * (1 + 1) + PacketsOf(3 + out) + PacketsOf(3 + answer);
    }
    return 0;
}

uint64_t Stat(const std::string& port, const char* key) {
    std::string reply;
    g_daemon->Ctl("stats " + port, &reply);
    const size_t at = reply.find(key);
    return at == std::string::npos
               ? 0
               : std::strtoull(reply.c_str() + at + std::strlen(key), nullptr, 10);
}

uint64_t Packets(const std::string& port) {
    return Stat(port, "packets-out=") + Stat(port, "packets-in=");
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Target {
    const BlkFramingTag* framing;
    std::string port;
    bool timed;
    KvUsbTest::DevicePtr device;
    Bytes read;  // the 32-byte APDU
};
std::vector<std::unique_ptr<Target>> g_targets;

uint32_t Exchange(Target& t, const Bytes& apdu, Bytes* answer) {
    answer->resize(4096);
    uint32_t n = static_cast<uint32_t>(answer->size());
    const uint32_t rc =
        KvUsbTest::FramedExchange(t.framing->framing, t.device.Get(), apdu.data(),
                                  static_cast<uint32_t>(apdu.size()), answer->data(), &n);
    answer->resize(n);
    return rc;
}

// An application with a 256-byte file that anyone may read, opened.
bool Prepare(Target& t) {
    Bytes a;
    if (t.device->Open() != KV_OK) {
        return false;
    }
    Exchange(t, KvSim::Apdu::AppCreate("BENCH", "12345678", 10, "12345678", 10, 0xFF), &a);
    const bool opened = Exchange(t, KvSim::Apdu::AppOpen("BENCH"), &a) == KV_OK && a.size() >= 10;
    const uint16_t app = opened ? static_cast<uint16_t>(a[8] << 8 | a[9]) : 0;
    Exchange(t, KvSim::Apdu::FileCreate(app, kFileName, kAnswer, 0xFF, 0xFF), &a);
    t.read = KvSim::Apdu::FileRead(app, kFileName, 0, kAnswer);
    const bool ok =
        opened && t.read.size() == 32 && Exchange(t, t.read, &a) == KV_OK && a.size() == kAnswer;
    t.device->Close();
    return ok;
}

// What one run used: packets by the token's count, the process's and the daemon's CPU and the
// wall time.
struct Usage {
    uint64_t packets;
    double cpu;
    double daemonCpu;
    double wall;
    explicit Usage(const Target& t)
        : packets(Packets(t.port)),
          cpu(ProcessCpuSeconds()),
          daemonCpu(g_daemon->CpuSeconds()),
          wall(WallSeconds()) {}
};

void Report(benchmark::State& state, Target& t, const Usage& start) {
    const uint64_t packets = Packets(t.port) - start.packets;
    const double cpu = ProcessCpuSeconds() - start.cpu;
    const double daemonCpu = g_daemon->CpuSeconds() - start.daemonCpu;
    const double ms = (WallSeconds() - start.wall) * 1000.0;
    const double n = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["packets"] = static_cast<double>(packets) / n;
    state.counters["packets_min"] =
        MinimumPackets(t.framing->framing, static_cast<uint32_t>(t.read.size()), kAnswer);
    state.counters["cpu_us"] = cpu * 1e6 / n;
    state.counters["daemon_us"] = daemonCpu * 1e6 / n;
    if (t.timed) {
        // At 1 ms per packet, 1.0 means the exchange took no more than its packets.
        state.counters["ms_per_exchange"] = ms / n;
        state.counters["ms_per_packet"] = packets != 0 ? ms / static_cast<double>(packets) : 0;
    }
}

void Ours(benchmark::State& state, Target* t, bool claimEach) {
    Bytes answer;
    if (!claimEach && t->device->Open() != KV_OK) {
        state.SkipWithError("open");
        return;
    }
    const Usage start(*t);
    for (auto _ : state) {
        if (claimEach && t->device->Open() != KV_OK) {
            state.SkipWithError("open");
            break;
        }
        if (Exchange(*t, t->read, &answer) != KV_OK || answer.size() != kAnswer) {
            state.SkipWithError("exchange");
        }
        if (claimEach) {
            t->device->Close();
        }
    }
    Report(state, *t, start);
    if (!claimEach) {
        t->device->Close();
    }
}

template <class Client>
void RunReference(benchmark::State& state, Target* t, Client& client) {
    const Usage start(*t);
    for (auto _ : state) {
        const KvSim::BlkSimAnswerTag a = client.Transmit(t->read);
        if (a.rc != 0 || a.sw != 0x9000 || a.data.size() != kAnswer) {
            state.SkipWithError("reference exchange");
        }
    }
    Report(state, *t, start);
}

void Reference(benchmark::State& state, Target* t) {
    static const KvSim::EnSimTransport kTransport[] = {
        KvSim::EnSimTransport::kSized, KvSim::EnSimTransport::kSized, KvSim::EnSimTransport::kCcid,
        KvSim::EnSimTransport::kScsiDefault, KvSim::EnSimTransport::kScsiRedodazor};
    if (t->framing->framing == EnFraming::kHidPacket) {
        KvSim::CKvSimHidClient client;
        if (client.Open(t->port) != 0) {
            state.SkipWithError("reference open");
            return;
        }
        RunReference(state, t, client);
    } else {
        KvSim::CKvSimBulkClient client(kTransport[static_cast<int>(t->framing->framing)]);
        if (client.Open(t->port) != 0) {
            state.SkipWithError("reference open");
            return;
        }
        RunReference(state, t, client);
    }
}

bool SetUp() {
    if (!g_daemon->Start()) {
        return false;
    }
    int port = 2;
    for (bool timed : {false, true}) {
        for (const BlkFramingTag& f : KvUsbTest::kFramings) {
            auto t = std::make_unique<Target>();
            t->framing = &f;
            t->timed = timed;
            t->port = "1-" + std::to_string(port++);
            const std::string options =
                std::string(f.plugOptions) + (timed ? " timing=on packetms=1" : " timing=off");
            if (!g_daemon->Ctl("plug " + t->port + " " + options)) {
                return false;
            }
            g_targets.push_back(std::move(t));
        }
    }
    *g_manager = KvUsbTest::ManagerPtr::Share(new KvUsb::CKvUsbDeviceManagerOS);
    if ((*g_manager)
            ->Init(KvUsbTest::EditionConfig(KvUsbTest::kHid | KvUsbTest::kCcid |
                                            KvUsbTest::kMassStorage)) != KV_OK) {
        return false;
    }
    for (auto& t : g_targets) {
        const std::string name = KvUsbTest::NameAt(t->port, t->framing->ifClass, 0);
        t->device = KvUsbTest::DevicePtr::Adopt((*g_manager)->FindByName(name.c_str()));
        if (!t->device || !Prepare(*t)) {
            std::fprintf(stderr, "bench_usb: %s at %s not ready\n", t->framing->name,
                         t->port.c_str());
            return false;
        }
    }
    return true;
}

void Register() {
    for (auto& owned : g_targets) {
        Target* t = owned.get();
        const std::string name = std::string(t->framing->name);
        const std::string prefix = t->timed ? "timed/" : "";
        auto tune = [t](benchmark::internal::Benchmark* b) {
            b->UseRealTime()->MeasureProcessCPUTime();
            if (t->timed) {
                b->Iterations(200);
            }
        };
        if (!t->timed) {
            tune(benchmark::RegisterBenchmark(("device-layer/" + name).c_str(), Ours, t, true));
        }
        tune(benchmark::RegisterBenchmark((prefix + "held-open/" + name).c_str(), Ours, t, false));
        tune(benchmark::RegisterBenchmark((prefix + "reference/" + name).c_str(), Reference, t));
    }
}

}  // namespace

int main(int argc, char** argv) {
    KvSim::ReExecWithStandIn(argv);
    KvSim::CKvSimDaemonProcess daemon;
    KvUsbTest::ManagerPtr manager;
    g_daemon = &daemon;
    g_manager = &manager;
    if (!SetUp()) {
        std::fprintf(stderr, "bench_usb: the virtual token could not be set up\n");
        return 1;
    }
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_targets.clear();
    manager.Reset();
    return daemon.Stop() ? 0 : 1;
}
