// C_SignInit + C_Sign through the provider's function list on the virtual token without a
// timing model (the card answers at once), with the signing keys of a provisioned RSA-2048 and
// SM2 container:
//   - "C_Sign <alg>/1 process": signatures per second of one process;
//   - "C_Sign <alg>/4 processes": four processes logged in to the one token sign at once; the
//     rate counts every signature of all four.
// Counters: "host_us", the CPU time the signing processes spend per signature (the
// middleware's own cost: the card runs in the daemon's process), "apdus", the commands the token
// received per signature, and "lost", the calls that did not succeed. Every signing process is a
// child of this one, which never opens the token. RSA signs 256 bytes with CKM_SHA256_RSA_PKCS, SM2
// with SM3-with-SM2.
//
// The program loads the libusb stand-in itself (it runs itself again with LD_LIBRARY_PATH).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CtxFixture.h"
#include "KvEditionProfile.h"
#include "KvP11Types.h"
#include "KvSimDaemonProcess.h"

namespace {

using KvCtxTest::CGate;
using KvDevTest::CChild;

constexpr const char* kPort = "1-2";
constexpr const char* kPin = "123456";
constexpr CK_MECHANISM_TYPE kSm3Sm2 = 0x10004;
constexpr CK_KEY_TYPE kSm2Key = 0x10001;
constexpr uint32_t kSpecSign = 2;
constexpr int kSignatures = 200;

struct Alg {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
};
const Alg kAlgs[] = {{"RSA-2048 SHA-256", CKM_SHA256_RSA_PKCS, CKK_RSA},
                     {"SM2 SM3", kSm3Sm2, kSm2Key}};

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A logged-in session of this process and the signing keys of the token.
class Signer {
public:
    bool Open() {
        if (C_GetFunctionList(&f_) != CKR_OK || f_->C_Initialize(nullptr) != CKR_OK) {
            return false;
        }
        CK_SLOT_ID slots[4];
        CK_ULONG count = 4;
        if (f_->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK || count != 1 ||
            f_->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                              &session_) != CKR_OK) {
            return false;
        }
        CK_UTF8CHAR pin[] = {'1', '2', '3', '4', '5', '6'};
        return f_->C_Login(session_, CKU_USER, pin, sizeof pin) == CKR_OK;
    }
    ~Signer() {
        if (f_ != nullptr) {
            f_->C_Finalize(nullptr);
        }
    }
    CK_OBJECT_HANDLE SigningKey(CK_KEY_TYPE type) {
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE query[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
        CK_OBJECT_HANDLE found[16];
        CK_ULONG count = 0;
        if (f_->C_FindObjectsInit(session_, query, 2) != CKR_OK ||
            f_->C_FindObjects(session_, found, 16, &count) != CKR_OK) {
            return 0;
        }
        f_->C_FindObjectsFinal(session_);
        for (CK_ULONG i = 0; i < count; ++i) {
            if (((found[i] >> 16) & 0xF) == kSpecSign) {  // the side of a container key
                return found[i];
            }
        }
        return 0;
    }
    bool Sign(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        CK_BYTE data[256];
        CK_BYTE signature[512];
        CK_ULONG length = sizeof signature;
        std::fill(std::begin(data), std::end(data), 0x5A);
        return f_->C_SignInit(session_, &mechanism, key) == CKR_OK &&
               f_->C_Sign(session_, data, sizeof data, signature, &length) == CKR_OK;
    }

private:
    CK_FUNCTION_LIST* f_ = nullptr;
    CK_SESSION_HANDLE session_ = 0;
};

KvSim::CKvSimDaemonProcess* g_daemon = nullptr;

// The number of commands the token received so far.
double TokenCommands() {
    std::string reply;
    g_daemon->Ctl(std::string("stats ") + kPort, &reply);
    const size_t at = reply.find("commands=");
    return at == std::string::npos ? 0 : std::stod(reply.substr(at + 9));
}

// `processes` processes each log in, wait for their gate and sign kSignatures times; each
// reports its failures, its elapsed time and its own CPU time. The iteration's time is the
// slowest process's.
void Processes(benchmark::State& state, const Alg* alg, int processes) {
    double lost = 0;
    double cpu = 0;
    double commands = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<CGate>> gates;
        std::vector<std::unique_ptr<CChild>> children;
        for (int i = 0; i < processes; ++i) {
            gates.push_back(std::make_unique<CGate>());
            CGate* gate = gates.back().get();
            children.push_back(std::make_unique<CChild>([gate, alg](CChild& c) {
                Signer signer;
                const CK_OBJECT_HANDLE key = signer.Open() ? signer.SigningKey(alg->keyType) : 0;
                c.Say(key != 0 ? "ready" : "failed");
                if (key == 0 || !gate->Wait()) {
                    return 1;
                }
                int failures = 0;
                const double cpuBefore = ProcessCpuSeconds();
                const auto start = std::chrono::steady_clock::now();
                for (int n = 0; n < kSignatures; ++n) {
                    failures += signer.Sign(alg->mechanism, key) ? 0 : 1;
                }
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                c.Say(std::to_string(failures) + " " + std::to_string(took.count()) + " " +
                      std::to_string(ProcessCpuSeconds() - cpuBefore));
                return 0;
            }));
        }
        for (auto& child : children) {
            std::string line;
            if (!child->ReadLine(&line, 120000) || line != "ready") {
                state.SkipWithError("a signing process did not start");
                return;
            }
        }
        const double commandsBefore = TokenCommands();
        for (auto& gate : gates) {
            gate->Open();
        }
        double slowest = 0;
        for (auto& child : children) {
            std::vector<std::string> lines;
            if (!child->Wait(&lines, 600000) || lines.size() != 1) {
                state.SkipWithError("a signing process failed");
                return;
            }
            std::istringstream result(lines[0]);
            double failures = 0;
            double took = 0;
            double seconds = 0;
            result >> failures >> took >> seconds;
            lost += failures;
            cpu += seconds;
            slowest = std::max(slowest, took);
        }
        state.SetIterationTime(slowest);
        commands += TokenCommands() - commandsBefore;
    }
    const double signatures = static_cast<double>(state.iterations() * processes * kSignatures);
    state.counters["lost"] = lost;
    state.counters["host_us"] = cpu / signatures * 1e6;
    state.counters["apdus"] = commands / signatures;
    state.SetItemsProcessed(static_cast<int64_t>(signatures));
}

bool SetUp(KvSim::CKvSimDaemonProcess* daemon) {
    KvEditionProfile* profile = nullptr;
    if (!daemon->Start() || KvGetEditionProfile(&profile) != 0) {
        return false;
    }
    std::random_device rd;
    profile->devConfig.productId = 0x7C000000u | (rd() & 0x00FFFFFFu);
    profile->uiOff = 1;
    std::ostringstream serial;
    serial << "SIGN" << std::hex << rd();
    return daemon->Ctl(std::string("plug ") + kPort + " serial=" + serial.str()) &&
           daemon->Ctl(std::string("provision ") + kPort + " app=VeltoRsa userpin=" + kPin +
                       " keys=rsa,sm2");
}

}  // namespace

int main(int argc, char** argv) {
    KvSim::ReExecWithStandIn(argv);
    KvSim::CKvSimDaemonProcess daemon;
    g_daemon = &daemon;
    if (!SetUp(&daemon)) {
        std::fprintf(stderr, "bench_pkcs11_sign: the virtual token could not be set up\n");
        return 1;
    }
    for (const Alg& alg : kAlgs) {
        for (int processes : {1, 4}) {
            const std::string name = std::string("C_Sign ") + alg.name + "/" +
                                     std::to_string(processes) +
                                     (processes == 1 ? " process" : " processes");
            benchmark::RegisterBenchmark(name.c_str(), Processes, &alg, processes)
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
