// C_SignInit + C_Sign through the provider's function list on the virtual token without a
// timing model (the card answers at once), with the signing keys of a provisioned RSA-2048 and
// SM2 container, beside SoftHSMv2 (Debian softhsm2) signing the same data with the same
// mechanism (ECDSA P-256 with SHA-256 as SM2's nearest) on a token of its own:
//   - "C_Sign <alg>/ours/1": signatures per second of one process;
//   - "C_Sign <alg>/ours/4" and ".../ours/16": four and sixteen processes logged in to the one
//     token sign at once; the rate counts every signature of all of them, and the CPU per
//     signature set beside the one process's shows what waiting for the token's cross-process
//     lock costs;
//   - "C_Sign <alg>/softhsm2/1", ".../4" and ".../16": as many processes on SoftHSMv2, each on a
//     token of its own (skipped when it is not installed);
//   - with --peer_library=<another build's libKvVeltoSKF.so> (and --peer_name=<its name>, else
//     "other"), "C_Sign <alg>/<name>/1", ".../4" and ".../16": that build's token library, loaded
//     with dlopen, on the same token.
// Counters: "host_us", the CPU time the signing processes spend per signature (the card runs in
// the daemon's process); "lib_us", the same without the CPU time spent inside the libusb
// stand-in (the simulated bus), i.e. the middleware's own cost; "per_cpu_s", signatures per
// second of that CPU time; "apdus", the commands the token received per signature; "card_us", the
// CPU time the virtual token's daemon spent per signature (a real token's work is not the
// host's, but here the card shares the CPUs with the signing processes); "waits", the
// times per signature a signing process went to sleep (voluntary context switches: waiting for
// the card's answer, at one process the only waits, and for the token's cross-process lock held
// by another process); "card_busy", the share of the run's time the card worked (its daemon's
// CPU time over the time the slowest process took: how close the processes came to keeping the
// one token busy); "card_idle_us", the time per signature the card did not work (what the host
// side and the lock add to each signature: unlike the rates and "card_busy", the card's own
// speed does not move it, which varies where the card's daemon shares a machine); "slow_fast",
// the slowest process's signing rate over the fastest one's (the lowest of the iterations); and
// "lost", the calls that did not succeed. The closing tables set the sides' signatures per
// second, their signatures per CPU second and their card's idle time per signature side by side
// and each against its own at one process. Between sides the rates are the figure: each side sends
// the card its own commands and transfers, so the card's work per signature differs between them,
// which the idle times leave out. Every signing process is a child of this one, which never opens
// a token. RSA signs 256 bytes with CKM_SHA256_RSA_PKCS, SM2 with SM3-with-SM2.
//
// --burners=<n> keeps n more processes spinning on the benchmark's CPUs for the whole run: the
// machine busy, as where a woken signing process has to wait for a CPU.
//
// --card_cpu=<n> keeps the virtual card's daemon on CPU n alone and the benchmark (its signing
// processes and burners) off it, as a real token works beside the host's CPUs: the card's work
// never waits for a signer's CPU, nor a signer for the card's.
//
// The program loads the libusb stand-in itself (it runs itself again with LD_LIBRARY_PATH).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/KvBenchFlags.h"
#include "../support/KvBenchMain.h"
#include "../support/KvRatioReporter.h"
#include "CtxFixture.h"
#include "KvCpuBurners.h"
#include "KvP11Module.h"
#include "p11/types/KvP11Types.h"
#include "KvSimDaemonProcess.h"
#include "KvSimStandIn.h"
#include "KvSoftHsmPeer.h"
#include "base/KvEditionProfile.h"

namespace {

using KvCtxTest::CGate;
using KvDevTest::CChild;

constexpr const char* kPort = "1-2";
constexpr const char* kPin = "user1234";  // the token keeps 8 to 20 characters
constexpr CK_MECHANISM_TYPE kSm3Sm2 = 0x10004;
constexpr CK_KEY_TYPE kSm2Key = 0x10001;
constexpr uint32_t kSpecSign = 2;
constexpr int kSignatures = 200;

struct Alg {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
    CK_MECHANISM_TYPE peerMechanism;  // SoftHSMv2's
    CK_KEY_TYPE peerKeyType;
    // Debian's SoftHSMv2 has no ECDSA with a hash: it digests (C_Digest, SHA-256) first.
    bool peerDigestsFirst;
};
const Alg kAlgs[] = {
    {"RSA-2048 SHA-256", CKM_SHA256_RSA_PKCS, CKK_RSA, CKM_SHA256_RSA_PKCS, CKK_RSA, false},
    {"SM2 SM3 (peer: P-256 ECDSA)", kSm3Sm2, kSm2Key, CKM_ECDSA, CKK_EC, true}};

double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds this process spent inside the libusb stand-in (0 without it, as for the peer).
double StandInCpuSeconds() {
    return static_cast<double>(KvSim::StandInCount("kvsim_usb_cpu_ns")) * 1e-9;
}

// A logged-in session of this process and the signing keys of the token.
class Signer {
public:
    explicit Signer(CK_FUNCTION_LIST* f) : f_(f) {}
    bool Open() {
        if (f_ == nullptr || f_->C_Initialize(nullptr) != CKR_OK) {
            f_ = nullptr;
            return false;
        }
        CK_SLOT_ID slots[4];
        CK_ULONG count = 4;
        if (f_->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK || count != 1 ||
            f_->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                              &session_) != CKR_OK) {
            return false;
        }
        const std::string pin = kPin;
        return f_->C_Login(session_, CKU_USER,
                           reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())),
                           pin.size()) == CKR_OK;
    }
    // SoftHSMv2: a fresh token with the user PIN, and a session logged in to it.
    bool OpenPeer() {
        CK_UTF8CHAR pin[] = {'1', '2', '3', '4', '5', '6'};
        if (f_ == nullptr || f_->C_Initialize(nullptr) != CKR_OK) {
            f_ = nullptr;
            return false;
        }
        return KvSoftHsmUserSession(f_, "K", pin, sizeof pin, &session_);
    }
    // SoftHSMv2: a session key pair of the type; its private key.
    CK_OBJECT_HANDLE GeneratePeerKey(CK_KEY_TYPE type) {
        CK_BBOOL yes = CK_TRUE;
        CK_ULONG bits = 2048;
        CK_BYTE exponent[] = {0x01, 0x00, 0x01};
        CK_BYTE p256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
        CK_ATTRIBUTE rsaPublic[] = {{CKA_VERIFY, &yes, sizeof yes},
                                    {CKA_MODULUS_BITS, &bits, sizeof bits},
                                    {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent}};
        CK_ATTRIBUTE ecPublic[] = {{CKA_VERIFY, &yes, sizeof yes},
                                   {CKA_EC_PARAMS, p256, sizeof p256}};
        CK_ATTRIBUTE privateKey[] = {{CKA_SIGN, &yes, sizeof yes},
                                     {CKA_PRIVATE, &yes, sizeof yes},
                                     {CKA_SENSITIVE, &yes, sizeof yes}};
        const bool rsa = type == CKK_RSA;
        CK_MECHANISM generate{rsa ? CKM_RSA_PKCS_KEY_PAIR_GEN : CKM_EC_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE publicHandle = 0;
        CK_OBJECT_HANDLE privateHandle = 0;
        const CK_RV rv =
            f_->C_GenerateKeyPair(session_, &generate, rsa ? rsaPublic : ecPublic, rsa ? 3 : 2,
                                  privateKey, 3, &publicHandle, &privateHandle);
        return rv == CKR_OK ? privateHandle : 0;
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
    bool Sign(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, bool digestFirst) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        CK_BYTE data[256];
        CK_ULONG dataLength = sizeof data;
        CK_BYTE signature[512];
        CK_ULONG length = sizeof signature;
        std::fill(std::begin(data), std::end(data), 0x5A);
        if (digestFirst) {
            CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
            if (f_->C_DigestInit(session_, &sha256) != CKR_OK ||
                f_->C_Digest(session_, data, sizeof data, data, &dataLength) != CKR_OK) {
                return false;
            }
        }
        return f_->C_SignInit(session_, &mechanism, key) == CKR_OK &&
               f_->C_Sign(session_, data, dataLength, signature, &length) == CKR_OK;
    }

private:
    CK_FUNCTION_LIST* f_;
    CK_SESSION_HANDLE session_ = 0;
};

// Whose library signs: this build's (linked in), another build's token library, or SoftHSMv2.
struct Side {
    std::string name;     // as the benchmarks name it
    std::string library;  // another build's token library; empty for this build's and SoftHSMv2
    bool softhsm = false;
};

KvSim::CKvSimDaemonProcess* g_daemon = nullptr;

// The number of commands the token received so far.
double TokenCommands() {
    std::string reply;
    g_daemon->Ctl(std::string("stats ") + kPort, &reply);
    const size_t at = reply.find("commands=");
    return at == std::string::npos ? 0 : std::stod(reply.substr(at + 9));
}

// The CPU seconds the virtual token's daemon (the card) used so far.
double CardCpuSeconds() {
    std::ifstream stat("/proc/" + std::to_string(g_daemon->Pid()) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {  // utime and stime
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Puts every thread of the card's daemon on CPU `cpu` alone and this process on the other CPUs it
// may use; false when that cannot be done.
bool PinCard(pid_t daemon, int cpu) {
    cpu_set_t own;
    cpu_set_t card;
    CPU_ZERO(&card);
    CPU_SET(cpu, &card);
    if (sched_getaffinity(0, sizeof own, &own) != 0 || !CPU_ISSET(cpu, &own)) {
        return false;
    }
    CPU_CLR(cpu, &own);
    const std::string tasks = "/proc/" + std::to_string(daemon) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr || CPU_COUNT(&own) == 0) {
        if (dir != nullptr) {
            closedir(dir);
        }
        return false;
    }
    bool pinned = true;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            pinned = sched_setaffinity(std::atoi(entry->d_name), sizeof card, &card) == 0 && pinned;
        }
    }
    closedir(dir);
    return pinned && sched_setaffinity(0, sizeof own, &own) == 0;
}

// The times this process went to sleep of its own accord so far.
double VoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw);
}

// The signing loop of one process, once its gate opens: "failures elapsed cpu standInCpu waits".
int SignLoop(CChild& c, CGate* gate, Signer& signer, CK_MECHANISM_TYPE mechanism,
             CK_OBJECT_HANDLE key, bool digestFirst) {
    c.Say(key != 0 ? "ready" : "failed");
    if (key == 0 || !gate->Wait()) {
        return 1;
    }
    int failures = 0;
    const double cpuBefore = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double standInBefore = StandInCpuSeconds();
    const double waitsBefore = VoluntarySwitches();
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kSignatures; ++n) {
        failures += signer.Sign(mechanism, key, digestFirst) ? 0 : 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    c.Say(std::to_string(failures) + " " + std::to_string(took.count()) + " " +
          std::to_string(Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore) + " " +
          std::to_string(StandInCpuSeconds() - standInBefore) + " " +
          std::to_string(VoluntarySwitches() - waitsBefore));
    return 0;
}

// `processes` processes each log in (on the virtual token, or each on a SoftHSMv2 token of its
// own for the peer), wait for their gate and sign kSignatures times; each reports its failures,
// its elapsed time and its own CPU time. The iteration's time is the slowest process's.
void Processes(benchmark::State& state, const Alg* alg, int processes, const Side* side) {
    if (side->softhsm && !KvSoftHsmInstalled()) {
        state.SkipWithError("SoftHSMv2 is not installed (Debian softhsm2)");
        return;
    }
    double lost = 0;
    double cpu = 0;
    double standIn = 0;
    double commands = 0;
    double card = 0;
    double waits = 0;
    double elapsed = 0;
    double spread = 1;
    for (auto _ : state) {
        std::vector<std::unique_ptr<CGate>> gates;
        std::vector<std::unique_ptr<CChild>> children;
        for (int i = 0; i < processes; ++i) {
            gates.push_back(std::make_unique<CGate>());
            CGate* gate = gates.back().get();
            children.push_back(std::make_unique<CChild>([gate, alg, side](CChild& c) {
                if (side->softhsm) {
                    const KvSoftHsmDir dir;  // outlives the signer, which finalises the token
                    Signer signer(dir.Ready() ? KvSoftHsmFunctions() : nullptr);
                    const CK_OBJECT_HANDLE key =
                        signer.OpenPeer() ? signer.GeneratePeerKey(alg->peerKeyType) : 0;
                    return SignLoop(c, gate, signer, alg->peerMechanism, key,
                                    alg->peerDigestsFirst);
                }
                CK_FUNCTION_LIST* f = nullptr;
                if (side->library.empty()) {
                    C_GetFunctionList(&f);
                } else {
                    f = KvP11LoadModule(side->library.c_str());
                }
                Signer signer(f);
                const CK_OBJECT_HANDLE key = signer.Open() ? signer.SigningKey(alg->keyType) : 0;
                return SignLoop(c, gate, signer, alg->mechanism, key, false);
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
        const double cardBefore = CardCpuSeconds();
        for (auto& gate : gates) {
            gate->Open();
        }
        double slowest = 0;
        double fastest = 0;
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
            double standInSeconds = 0;
            double slept = 0;
            result >> failures >> took >> seconds >> standInSeconds >> slept;
            lost += failures;
            cpu += seconds;
            standIn += standInSeconds;
            waits += slept;
            slowest = std::max(slowest, took);
            fastest = fastest == 0 ? took : std::min(fastest, took);
        }
        state.SetIterationTime(slowest);
        elapsed += slowest;
        spread = slowest > 0 ? std::min(spread, fastest / slowest) : spread;
        commands += TokenCommands() - commandsBefore;
        card += CardCpuSeconds() - cardBefore;
    }
    const double signatures = static_cast<double>(state.iterations() * processes * kSignatures);
    state.counters["lost"] = lost;
    state.counters["host_us"] = cpu / signatures * 1e6;
    state.counters["lib_us"] = (cpu - standIn) / signatures * 1e6;
    state.counters["waits"] = waits / signatures;
    state.counters["per_cpu_s"] = cpu > standIn ? signatures / (cpu - standIn) : 0;
    if (!side->softhsm) {
        state.counters["apdus"] = commands / signatures;
        state.counters["card_us"] = card / signatures * 1e6;
        state.counters["card_busy"] = elapsed > 0 ? card / elapsed : 0;
        state.counters["card_idle_us"] = (elapsed - card) / signatures * 1e6;
    }
    state.counters["slow_fast"] = spread;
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
    const int burners = std::atoi(KvBenchTakeFlag(&argc, argv, "burners").c_str());
    const std::string cardCpu = KvBenchTakeFlag(&argc, argv, "card_cpu");
    if (!cardCpu.empty() && !PinCard(daemon.Pid(), std::atoi(cardCpu.c_str()))) {
        std::fprintf(stderr, "bench_pkcs11_sign: the card cannot be kept on CPU %s alone\n",
                     cardCpu.c_str());
        return 1;
    }
    const std::string peerLibrary = KvBenchTakeFlag(&argc, argv, "peer_library");
    std::string peerName = KvBenchTakeFlag(&argc, argv, "peer_name");
    if (peerName.empty() || peerName == "ours" || peerName == "softhsm2") {
        peerName = "other";
    }
    // The sides alternate, so that load from elsewhere on the machine hits them alike.
    static std::vector<Side> sides = {{"ours", "", false}, {"softhsm2", "", true}};
    if (!peerLibrary.empty()) {
        sides.push_back({peerName, peerLibrary, false});
    }
    for (const Alg& alg : kAlgs) {
        for (const int processes : {1, 4, 16}) {
            for (const Side& side : sides) {
                const std::string name = std::string("C_Sign ") + alg.name + "/" + side.name;
                benchmark::RegisterBenchmark(name.c_str(), Processes, &alg, processes, &side)
                    ->Arg(processes)
                    ->UseManualTime()
                    ->Iterations(3)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    // The closing tables, after every run with its counters.
    std::vector<std::string> peers;
    for (size_t i = 1; i < sides.size(); ++i) {
        peers.push_back(sides[i].name);
    }
    KvRatioRunsReporter reporter(
        peers, {{"items_per_second", "signatures per second", 1, true},
                {"per_cpu_s", "signatures per CPU second, less the simulated bus", 1, true},
                {"card_idle_us", "the card's idle microseconds per signature", 1, true, true}});
    const KvCpuBurners busy(burners);
    return KvBenchRun(argc, argv, {}, &reporter);
}
