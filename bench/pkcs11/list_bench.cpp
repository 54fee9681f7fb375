// Listing every object of a token, C_FindObjectsInit + C_FindObjects + C_FindObjectsFinal,
// through the function list of each module loaded with dlopen as applications load it, a user
// logged in and nothing changed on the token between listings:
//   - "C_FindObjects <n> objects/ours": the token library on a virtual token without a timing
//     model, of 2, 17 or 40 containers with both key pairs and certificates (RSA-2048 and SM2
//     containers in turn: 12, 102 and 240 objects);
//   - ".../softhsm2": SoftHSMv2 (Debian softhsm2) on a token of its own holding as many
//     objects: per container two EC P-256 key pairs (SM2's nearest) and the container's two
//     certificates, with the same labels and ids.
// "New process <n> objects/...": the same listing by a new process each time, as a command-line
// client makes it: it loads the module, initializes it, opens a session, logs the user in, lists
// every object and ends, while this process keeps both modules loaded with its own sessions.
// Rates are listings per second; counters: "objects", what a listing found; "apdus", the
// commands the token received per listing (ours); "host_us", the CPU time of this process and of
// the listing processes it waited for, per listing. The first listing of each token happens
// before the rows run.
//
// --burners=<n> keeps n more processes spinning on the benchmark's CPUs for the whole run: the
// machine busy, as where a new process has to wait for a CPU at every step.
//
// KV_BENCH_TOKEN_LIBRARY names another build of the token library to measure in its place.
// The program loads the libusb stand-in itself (it runs itself again with LD_LIBRARY_PATH).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../support/KvBenchFlags.h"
#include "../support/KvBenchMain.h"
#include "../support/KvRatioReporter.h"
#include "KvCpuBurners.h"
#include "KvP11Module.h"
#include "KvSimDaemonProcess.h"
#include "KvSoftHsmPeer.h"

namespace {

constexpr const char* kUserPin = "user1234";

struct TokenSize {
    const char* port;
    int containers;
};
constexpr TokenSize kSizes[] = {{"1-2", 2}, {"1-3", 17}, {"1-4", 40}};

// The CPU time of this process and of the child processes it waited for.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    const auto seconds = [](const timeval& v) {
        return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6;
    };
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9 +
           seconds(children.ru_utime) + seconds(children.ru_stime);
}

CK_FUNCTION_LIST* TokenLibrary() {
    const char* path = getenv("KV_BENCH_TOKEN_LIBRARY");
    CK_FUNCTION_LIST* f = KvP11LoadModule(path != nullptr ? path : KV_TOKEN_LIBRARY);
    return f != nullptr && f->C_Initialize(nullptr) == CKR_OK ? f : nullptr;
}

// SoftHSMv2's token for a virtual token's port.
std::string PeerLabel(const std::string& port) {
    return "list " + port;
}

bool UserSession(CK_FUNCTION_LIST* f, CK_SLOT_ID slot, CK_SESSION_HANDLE* session) {
    CK_UTF8CHAR_PTR pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kUserPin));
    return f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, session) ==
               CKR_OK &&
           f->C_Login(*session, CKU_USER, pin, std::strlen(kUserPin)) == CKR_OK;
}

// Every object of the session's token; empty when a call fails.
std::vector<CK_OBJECT_HANDLE> ListAll(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session) {
    std::vector<CK_OBJECT_HANDLE> found(1024);
    CK_ULONG n = 0;
    if (f->C_FindObjectsInit(session, nullptr, 0) != CKR_OK ||
        f->C_FindObjects(session, found.data(), found.size(), &n) != CKR_OK ||
        f->C_FindObjectsFinal(session) != CKR_OK) {
        return {};
    }
    found.resize(n);
    return found;
}

std::string Attribute(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE h,
                      CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    if (f->C_GetAttributeValue(session, h, &a, 1) != CKR_OK) {
        return "";
    }
    std::string value(a.ulValueLen, '\0');
    a.pValue = value.data();
    return f->C_GetAttributeValue(session, h, &a, 1) == CKR_OK ? value : "";
}

// A token of one size on one module: its function list and a user's session.
struct Listed {
    std::string name;  // "ours", "softhsm2"
    CK_FUNCTION_LIST* f = nullptr;
    CK_SESSION_HANDLE session = 0;
    // The virtual token's port (the peer's token is named after it); ours: its daemon.
    const char* port = nullptr;
    KvSim::CKvSimDaemonProcess* daemon = nullptr;
    size_t objects = 0;  // what a listing finds
};

// The commands our token received so far.
double TokenCommands(const Listed& side) {
    std::string reply;
    side.daemon->Ctl(std::string("stats ") + side.port, &reply);
    const size_t at = reply.find("commands=");
    return at == std::string::npos ? 0 : std::stod(reply.substr(at + 9));
}

// What a new process listing the side's token found: all it should, or nothing when it failed.
size_t ListInNewProcess(const Listed& side) {
    std::string objects = std::to_string(side.objects);
    std::string self = "/proc/self/exe";
    std::string mode = "--new-process";
    std::string name = side.name;
    std::string port = side.port;
    char* argv[] = {self.data(), mode.data(), name.data(), port.data(), objects.data(), nullptr};
    pid_t child = 0;
    int status = 0;
    return posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ) == 0 &&
                   waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0
               ? side.objects
               : 0;
}

// The listing process itself (ListInNewProcess): exit status 0 when it found `objects`.
int NewProcessListing(const std::string& name, const std::string& port, size_t objects) {
    CK_FUNCTION_LIST* f = nullptr;
    CK_SLOT_ID slot = 0;
    bool ready = false;
    if (name == "ours") {
        // Slots follow the ports.
        const auto size = std::find_if(std::begin(kSizes), std::end(kSizes),
                                       [&](const TokenSize& s) { return port == s.port; });
        CK_SLOT_ID slots[32];
        CK_ULONG count = 32;
        f = TokenLibrary();
        ready = f != nullptr && f->C_GetSlotList(CK_TRUE, slots, &count) == CKR_OK &&
                size - std::begin(kSizes) < static_cast<std::ptrdiff_t>(count);
        slot = ready ? slots[size - std::begin(kSizes)] : 0;
    } else {
        f = KvSoftHsmFunctions();
        ready = f != nullptr && f->C_Initialize(nullptr) == CKR_OK &&
                KvSoftHsmSlot(f, PeerLabel(port), true, &slot);
    }
    CK_SESSION_HANDLE session = 0;
    const size_t found = ready && UserSession(f, slot, &session) ? ListAll(f, session).size() : 0;
    if (f != nullptr) {
        f->C_Finalize(nullptr);
    }
    return found == objects ? 0 : 1;
}

// Listings of the side's token in this process's session, or each by a new process.
void List(benchmark::State& state, const Listed* side, bool newProcess) {
    const double commands = side->daemon != nullptr ? TokenCommands(*side) : 0;
    const double cpu = CpuSeconds();
    size_t objects = 0;
    for (auto _ : state) {
        objects = newProcess ? ListInNewProcess(*side) : ListAll(side->f, side->session).size();
        if (objects == 0) {
            state.SkipWithError("the listing failed");
            return;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["objects"] = static_cast<double>(objects);
    state.counters["host_us"] = (CpuSeconds() - cpu) / n * 1e6;
    if (side->daemon != nullptr) {
        state.counters["apdus"] = (TokenCommands(*side) - commands) / n;
    }
    state.SetItemsProcessed(state.iterations());
}

// Copies what a listing of ours holds onto a SoftHSMv2 token: each certificate as it is, each
// key pair as an EC P-256 pair of the same label and id.
bool CopyToPeer(const Listed& from, const Listed& to) {
    CK_BBOOL yes = CK_TRUE;
    CK_BYTE p256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    CK_MECHANISM generate{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    for (const CK_OBJECT_HANDLE h : ListAll(from.f, from.session)) {
        CK_OBJECT_CLASS cls = 0;
        CK_ATTRIBUTE read{CKA_CLASS, &cls, sizeof cls};
        std::string label = Attribute(from.f, from.session, h, CKA_LABEL);
        std::string id = Attribute(from.f, from.session, h, CKA_ID);
        if (from.f->C_GetAttributeValue(from.session, h, &read, 1) != CKR_OK) {
            return false;
        }
        CK_RV rv = CKR_OK;
        if (cls == CKO_CERTIFICATE) {
            std::string subject = Attribute(from.f, from.session, h, CKA_SUBJECT);
            std::string value = Attribute(from.f, from.session, h, CKA_VALUE);
            CK_CERTIFICATE_TYPE type = CKC_X_509;
            CK_ATTRIBUTE cert[] = {{CKA_CLASS, &cls, sizeof cls},
                                   {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                                   {CKA_TOKEN, &yes, sizeof yes},
                                   {CKA_LABEL, label.data(), label.size()},
                                   {CKA_ID, id.data(), id.size()},
                                   {CKA_SUBJECT, subject.data(), subject.size()},
                                   {CKA_VALUE, value.data(), value.size()}};
            CK_OBJECT_HANDLE made = 0;
            rv = to.f->C_CreateObject(to.session, cert, std::size(cert), &made);
        } else if (cls == CKO_PRIVATE_KEY) {
            CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &yes, sizeof yes},
                                  {CKA_EC_PARAMS, p256, sizeof p256},
                                  {CKA_LABEL, label.data(), label.size()},
                                  {CKA_ID, id.data(), id.size()}};
            CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &yes, sizeof yes},
                                   {CKA_PRIVATE, &yes, sizeof yes},
                                   {CKA_SIGN, &yes, sizeof yes},
                                   {CKA_LABEL, label.data(), label.size()},
                                   {CKA_ID, id.data(), id.size()}};
            CK_OBJECT_HANDLE made[2] = {};
            rv = to.f->C_GenerateKeyPair(to.session, &generate, pub, std::size(pub), priv,
                                         std::size(priv), &made[0], &made[1]);
        }
        if (rv != CKR_OK) {
            std::fprintf(stderr, "bench_pkcs11_list: SoftHSMv2 refused an object: 0x%lX\n", rv);
            return false;
        }
    }
    return true;
}

// The virtual tokens, one per size (RSA-2048 and SM2 containers in turn), and a user's session
// on each, in the order of kSizes (slots follow the ports).
bool OpenOurs(KvSim::CKvSimDaemonProcess* daemon, std::vector<Listed>* ours) {
    for (const TokenSize& size : kSizes) {
        std::ostringstream keys;
        for (int i = 0; i < size.containers; ++i) {
            keys << (i == 0 ? "" : ",") << (i % 2 == 0 ? "rsa" : "sm2");
        }
        if (!daemon->Ctl(std::string("plug ") + size.port + " app=VeltoRsa userpin=" + kUserPin +
                         " keys=" + keys.str())) {
            return false;
        }
    }
    CK_FUNCTION_LIST* f = TokenLibrary();
    CK_SLOT_ID slots[32];
    CK_ULONG count = 32;
    if (f == nullptr || f->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK ||
        count != std::size(kSizes)) {
        return false;
    }
    for (CK_ULONG i = 0; i < count; ++i) {
        Listed side{"ours", f, 0, kSizes[i].port, daemon};
        if (!UserSession(f, slots[i], &side.session)) {
            return false;
        }
        ours->push_back(side);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    KvSim::ReExecWithStandIn(argv);
    if (argc == 5 && std::strcmp(argv[1], "--new-process") == 0) {
        return NewProcessListing(argv[2], argv[3], std::stoul(argv[4]));
    }
    const int burners = std::atoi(KvBenchTakeFlag(&argc, argv, "burners").c_str());
    KvSim::CKvSimDaemonProcess daemon;
    std::vector<Listed> ours;
    if (!daemon.Start() || !OpenOurs(&daemon, &ours)) {
        std::fprintf(stderr, "bench_pkcs11_list: the virtual tokens could not be set up\n");
        return 1;
    }
    // A SoftHSMv2 token of each size, filled as ours is.
    const KvSoftHsmDir dir;
    CK_FUNCTION_LIST* peer = dir.Ready() ? KvSoftHsmFunctions() : nullptr;
    if (peer == nullptr || peer->C_Initialize(nullptr) != CKR_OK) {
        std::fprintf(stderr, "bench_pkcs11_list: SoftHSMv2 (Debian softhsm2) is needed\n");
        return 1;
    }
    std::vector<Listed> peers;
    for (const Listed& side : ours) {
        Listed p{"softhsm2", peer, 0, side.port, nullptr};
        CK_UTF8CHAR_PTR pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kUserPin));
        if (!KvSoftHsmUserSession(peer, PeerLabel(side.port), pin, 8, &p.session) ||
            !CopyToPeer(side, p)) {
            std::fprintf(stderr, "bench_pkcs11_list: the SoftHSMv2 tokens could not be filled\n");
            return 1;
        }
        peers.push_back(p);
    }
    // Ours and the peer side by side for each size; repetitions interleaved at random.
    for (size_t i = 0; i < ours.size(); ++i) {
        const size_t objects = ListAll(ours[i].f, ours[i].session).size();
        if (ListAll(peers[i].f, peers[i].session).size() != objects) {
            std::fprintf(stderr, "bench_pkcs11_list: the tokens of %zu objects differ\n", objects);
            return 1;
        }
        for (Listed* side : {&ours[i], &peers[i]}) {
            side->objects = objects;
            for (const bool newProcess : {false, true}) {
                const std::string name = (newProcess ? "New process " : "C_FindObjects ") +
                                         std::to_string(objects) + " objects/" + side->name;
                benchmark::RegisterBenchmark(name.c_str(), List, side, newProcess)
                    ->UseRealTime()
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
    KvRatioRunsReporter reporter({"softhsm2"}, "items_per_second", "listings/s", 1.0);
    const KvCpuBurners busy(burners);
    const int rc =
        KvBenchRun(argc, argv,
                   {"--benchmark_repetitions=7", "--benchmark_enable_random_interleaving=true",
                    "--benchmark_min_time=0.2"},
                   &reporter);
    peer->C_Finalize(nullptr);
    ours[0].f->C_Finalize(nullptr);
    return rc;
}
