// A signing application's first signature: a fresh process runs C_Initialize, C_GetSlotList,
// C_OpenSession, C_Login, C_FindObjects, C_Sign (SM2) and C_Finalize through the token library
// on a token with two containers (RSA-2048 and SM2 pairs with certificates). The virtual token
// runs its timing model with 1 ms per packet and the card's work priced at zero, so the time is
// what the library's traffic costs. A second process starts right after the first, while the
// token's shared cache is fresh. For each: the time of each step, the APDUs and packets, and the
// APDU list; then the figures against the targets (no command sent twice in one process, the
// second process sending fewer, time within 20 % of the packet count x 1 ms).
//
//   bench_first_signature            runs both processes and prints the report
//   bench_first_signature --road     one process's road (the child), its step times on stdout

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KvSimChild.h"
#include "KvSimDaemonProcess.h"
#include "P11Road.h"

namespace {

using namespace KvP11Road;
using Clock = std::chrono::steady_clock;

constexpr const char* kPort = "1-2";
constexpr const char* kCardCosts[] = {"rsa1024",    "rsa2048",    "rsa4096", "rsagen1024",
                                      "rsagen2048", "rsagen4096", "sm2sign", "sm2dec",
                                      "sm2gen",     "sm2agree",   "flash"};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The child: the road, one line per step ("step NAME MS"), then "total MS".
int Road() {
    CP11Module module(KV_MODULE_PATH);
    if (module.F() == nullptr) {
        std::fprintf(stderr, "%s\n", module.Error().c_str());
        return 2;
    }
    CK_FUNCTION_LIST* f = module.F();
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    Bytes signature;
    const Bytes digestInput(32, 0x5A);
    const auto start = Clock::now();
    auto last = start;
    CK_RV rv = CKR_OK;
    auto step = [&](const char* name, CK_RV result) {
        const auto now = Clock::now();
        std::printf("step %-14s %8.2f ms\n", name, Ms(now - last));
        last = now;
        if (rv == CKR_OK && result != CKR_OK) {
            std::fprintf(stderr, "%s failed: 0x%lx\n", name, result);
            rv = result;
        }
    };
    step("C_Initialize", Initialize(f));
    step("C_GetSlotList", rv == CKR_OK ? FirstTokenSlot(f, &slot) : rv);
    step("C_OpenSession+C_Login", rv == CKR_OK ? OpenUserSession(f, slot, &session) : rv);
    step("C_FindObjects",
         rv == CKR_OK ? FindById(f, session, CKO_PRIVATE_KEY, kSm2SignId, &key) : rv);
    step("C_Sign", rv == CKR_OK ? Sign(f, session, kSm3WithSm2, key, digestInput, &signature) : rv);
    step("C_Finalize", f->C_Finalize(nullptr));
    std::printf("total %.2f\n", Ms(Clock::now() - start));
    return rv == CKR_OK ? 0 : 1;
}

std::map<std::string, long> Stats(KvSim::CKvSimDaemonProcess& daemon) {
    std::string reply;
    daemon.Ctl(std::string("stats ") + kPort, &reply);
    std::map<std::string, long> values;
    std::istringstream words(reply);
    for (std::string word; words >> word;) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos)
            values[word.substr(0, eq)] = std::stol(word.substr(eq + 1));
    }
    return values;
}

struct Run {
    std::string output;
    std::vector<std::string> apdus;  // "command -> answer"
    long commands = 0;
    long packets = 0;
    double totalMs = 0;
    bool ok = false;
    Clock::time_point started;
};

// Runs this program with --road and collects its output, the daemon's counters and the log.
Run RunProcess(KvSim::CKvSimDaemonProcess& daemon, const char* self) {
    Run run;
    daemon.Ctl(std::string("log ") + kPort + " clear");
    const auto before = Stats(daemon);
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    run.started = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        execl(self, self, "--road", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buffer[1024];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;)
        run.output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    run.ok = KvSim::WaitChild(pid, 120) == 0;
    const auto after = Stats(daemon);
    run.commands = after.at("commands") - before.at("commands");
    run.packets = after.at("packets-out") - before.at("packets-out") + after.at("packets-in") -
                  before.at("packets-in");
    const size_t total = run.output.find("total ");
    if (total != std::string::npos)
        run.totalMs = std::stod(run.output.substr(total + 6));
    std::string log;
    daemon.Ctl(std::string("log ") + kPort, &log);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            run.apdus.push_back(line);
    }
    return run;
}

// Commands sent more than once in one process (the same bytes, so the same datum asked again).
std::vector<std::string> Repeated(const Run& run) {
    std::map<std::string, int> seen;
    std::vector<std::string> repeated;
    for (const std::string& line : run.apdus) {
        const std::string command = line.substr(0, line.find(" -> "));
        if (++seen[command] == 2)
            repeated.push_back(command);
    }
    return repeated;
}

void Report(const char* name, const Run& run) {
    std::printf("\n== %s process%s\n%s", name, run.ok ? "" : " (FAILED)", run.output.c_str());
    std::printf(
        "APDUs %ld, packets %ld (x 1 ms = %ld ms), total %.1f ms (%.0f %% of the "
        "packet time)\n",
        run.commands, run.packets, run.packets, run.totalMs,
        run.packets > 0 ? 100.0 * run.totalMs / static_cast<double>(run.packets) : 0.0);
    std::printf("APDU list:\n");
    for (const std::string& line : run.apdus) {
        const bool longLine = line.size() > 110;
        std::printf("  %s%s\n", line.substr(0, 110).c_str(), longLine ? " ..." : "");
    }
    const std::vector<std::string> repeated = Repeated(run);
    std::printf("commands sent more than once: %zu\n", repeated.size());
    for (const std::string& command : repeated) std::printf("  %s\n", command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--road") == 0)
        return Road();
    KvSim::ReExecWithStandIn(argv);
    KvSim::CKvSimDaemonProcess daemon;
    std::string plug =
        std::string("plug ") + kPort + " app=VeltoRsa keys=rsa,sm2 timing=on packetms=1";
    for (const char* kind : kCardCosts) plug += std::string(" cost=") + kind + ":0";
    if (!daemon.Start() || !daemon.Ctl(plug)) {
        std::fprintf(stderr, "the virtual token did not start\n");
        return 2;
    }
    const Run first = RunProcess(daemon, "/proc/self/exe");
    const auto firstEnded = Clock::now();
    const Run second = RunProcess(daemon, "/proc/self/exe");
    Report("first", first);
    Report("second", second);
    std::printf(
        "the second process started %.1f ms after the first ended (%.0f ms after the "
        "first's road began)\n",
        Ms(second.started - firstEnded), Ms(second.started - firstEnded) + first.totalMs);

    const auto within = [](const Run& r) {
        return r.packets > 0 && r.totalMs <= 1.2 * static_cast<double>(r.packets);
    };
    std::printf("\n== targets\n");
    std::printf("no command twice in one process: first %s, second %s\n",
                Repeated(first).empty() ? "met" : "missed",
                Repeated(second).empty() ? "met" : "missed");
    std::printf("second process sends fewer APDUs than the first (%ld < %ld): %s\n",
                second.commands, first.commands,
                second.commands < first.commands ? "met" : "missed");
    std::printf("time within 20 %% of packets x 1 ms: first %s, second %s\n",
                within(first) ? "met" : "missed", within(second) ? "met" : "missed");
    return first.ok && second.ok ? 0 : 1;
}
