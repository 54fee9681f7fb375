// A signing application's first signature, as on a desktop where the PIN-dialog program already
// runs. A fresh process runs C_Initialize, C_GetSlotList, C_OpenSession, C_Login, C_FindObjects,
// C_Sign (SM2) and C_Finalize through the token library on a token with two containers (RSA-2048
// and SM2 pairs with certificates). The virtual token runs its timing model with 1 ms per packet
// and the card's work priced at zero, so the time is what the library's traffic costs.
//
// The token's shared cache lives while some process has the token open. So the first process,
// once it has signed, keeps its session as an application that goes on working does; a second
// process then runs the whole road at once, and only when it has ended does the first go on to
// C_Finalize. The first's times leave that wait out. The daemon's counters and APDU log are taken
// at each hand-over, so that each process is charged with its own APDUs.
//
// For each process: the time of each step, the APDUs and packets, and the APDU list. Targets:
// - no datum read twice in one process (the challenge, 80 50, is fresh each time and not a datum,
//   so it is left out of that check);
// - the second process reads nothing the shared cache holds (application open, PIN figures,
//   container open and information, key-object values, public keys, certificates, fingerprint
//   lists); the device information (80 04), which every process reads at token open to find the
//   cache by the token's serial number, is listed apart;
// - the time within 20 % of the packet count x 1 ms. The simulated bus takes longer than its
//   model (each of its requests is a round trip to the daemon), so each step's time is split:
//   what the process spent waiting on the simulated bus (the libusb stand-in counts it) and the
//   library's own time. The model's time, the library's time plus 1 ms per packet, is what the
//   target is judged on; the wall-clock time is printed beside it.
//
// Xvfb and the UI program are started first, on the channel the library looks for, so that
// C_Initialize finds the program running. Without Xvfb the report says so, and each process's
// C_Initialize starts the program (and waits for it) again.
//
//   bench_first_signature            runs both processes and prints the report
//   bench_first_signature --road     one process's road (the child): its step times on stdout;
//                                    after C_Sign a line "signed NS" (the steady clock), then it
//                                    holds its session until a line or the end of its input

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DeliverChild.h"
#include "KvSimDaemonProcess.h"
#include "KvSimStandIn.h"
#include "P11Road.h"
#include "base/KvEditionProfile.h"
#include "ui_harness.h"

namespace {

using namespace KvP11Road;
using Clock = std::chrono::steady_clock;

constexpr const char* kPort = "1-2";
constexpr const char* kCardCosts[] = {"rsa1024",    "rsa2048",    "rsa4096", "rsagen1024",
                                      "rsagen2048", "rsagen4096", "sm2sign", "sm2dec",
                                      "sm2gen",     "sm2agree",   "flash"};
// How long a child holds its session at most, and how long the parent waits for a child's line.
constexpr int kHoldLimitMs = 60000;
constexpr int kLineLimitMs = 60000;
constexpr double kSecondWithinMs = 800;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Holds the session until the parent lets go (a line, or the end of the input); bounded, so that
// a parent that went away cannot keep the token open.
void HoldUntilReleased() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    char c = 0;
    while (poll(&input, 1, kHoldLimitMs) == 1 && read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
}

// Nanoseconds this process has waited on the simulated bus so far (0 without the stand-in).
std::chrono::nanoseconds SimulatedBusTime() {
    return std::chrono::nanoseconds(KvSim::StandInCount("kvsim_usb_time_ns"));
}

// The child: one line per step ("step NAME MS (library MS)"), "signed NS" after C_Sign, then
// "total MS library MS" (the steps' sums, without the hold).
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
    auto last = Clock::now();
    auto lastBus = SimulatedBusTime();
    Clock::duration total{};
    Clock::duration library{};
    CK_RV rv = CKR_OK;
    auto step = [&](const char* name, CK_RV result) {
        const auto now = Clock::now();
        const auto bus = SimulatedBusTime();
        const auto own = (now - last) - (bus - lastBus);
        std::printf("step %-22s %8.2f ms  (library %.2f ms)\n", name, Ms(now - last), Ms(own));
        total += now - last;
        library += own;
        last = now;
        lastBus = bus;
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
    std::printf("signed %lld\n",
                static_cast<long long>(std::chrono::nanoseconds(last.time_since_epoch()).count()));
    std::fflush(stdout);
    HoldUntilReleased();
    last = Clock::now();
    lastBus = SimulatedBusTime();
    step("C_Finalize", f->C_Finalize(nullptr));
    std::printf("total %.2f library %.2f\n", Ms(total), Ms(library));
    return rv == CKR_OK ? 0 : 1;
}

// What one process sent to the token.
struct Traffic {
    std::vector<std::string> apdus;  // "command -> answer", in hexadecimal
    long commands = 0;
    long packets = 0;

    Traffic& operator+=(const Traffic& more) {
        apdus.insert(apdus.end(), more.apdus.begin(), more.apdus.end());
        commands += more.commands;
        packets += more.packets;
        return *this;
    }
};

// The daemon's counters and APDU log since the last take; the log is cleared at each take.
class TrafficMeter {
public:
    explicit TrafficMeter(KvSim::CKvSimDaemonProcess& daemon) : daemon_(daemon) { Take(); }

    Traffic Take() {
        const auto now = Stats();
        Traffic traffic;
        if (!before_.empty()) {
            traffic.commands = now.at("commands") - before_.at("commands");
            traffic.packets = now.at("packets-out") - before_.at("packets-out") +
                              now.at("packets-in") - before_.at("packets-in");
        }
        before_ = now;
        std::string log;
        daemon_.Ctl(std::string("log ") + kPort, &log);
        daemon_.Ctl(std::string("log ") + kPort + " clear");
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty())
                traffic.apdus.push_back(line);
        }
        return traffic;
    }

private:
    std::map<std::string, long> Stats() {
        std::string reply;
        daemon_.Ctl(std::string("stats ") + kPort, &reply);
        std::map<std::string, long> values;
        std::istringstream words(reply);
        for (std::string word; words >> word;) {
            const size_t eq = word.find('=');
            if (eq != std::string::npos)
                values[word.substr(0, eq)] = std::stol(word.substr(eq + 1));
        }
        return values;
    }

    KvSim::CKvSimDaemonProcess& daemon_;
    std::map<std::string, long> before_;
};

// This program with --road, spoken to line by line; the lines it wrote are kept.
class RoadProcess {
public:
    // Reads lines until one that begins with `word` has come (true), or, without a word, to the
    // end of the output.
    bool ReadUntil(const char* word) {
        for (std::string line; child_.ReadLine(kLineLimitMs, &line);) {
            lines_.push_back(line);
            if (word != nullptr && line.rfind(word, 0) == 0)
                return true;
        }
        return false;
    }

    // Lets the child go on from its hold, reads the rest of its output and waits for it: true
    // when its road succeeded. A child that already ended needs no release (SIGPIPE is ignored).
    bool Finish() {
        child_.WriteLine("");
        ReadUntil(nullptr);
        return child_.Wait(120) == 0;
    }

    bool Started() const { return child_.Started(); }
    const Clock::time_point& StartedAt() const { return started_; }
    const std::string& LastLine() const { return lines_.back(); }
    std::string Output() const {
        std::string output;
        for (const std::string& line : lines_) output += line + "\n";
        return output;
    }

private:
    Clock::time_point started_ = Clock::now();
    KvDeliver::CChildLines child_{{"/proc/self/exe", "--road"}, {}};
    std::vector<std::string> lines_;
};

struct Run {
    std::string output;
    Traffic traffic;
    double totalMs = 0;
    double libraryMs = 0;
    bool ok = false;

    // The timing model's time: the library's own and 1 ms per packet.
    double ModelMs() const { return libraryMs + static_cast<double>(traffic.packets); }
};

// Lets the process end, then charges it with what the token saw since the meter's last take.
Run Finished(RoadProcess& process, TrafficMeter& meter, Traffic earlier = {}) {
    Run run;
    run.ok = process.Finish();
    run.output = process.Output();
    run.traffic = std::move(earlier);
    run.traffic += meter.Take();
    std::istringstream totals(
        run.output.substr(std::min(run.output.find("total "), run.output.size())));
    std::string word;
    totals >> word >> run.totalMs >> word >> run.libraryMs;
    return run;
}

// Byte `i` of a command in hexadecimal, or -1 past its end.
int Byte(const std::string& command, size_t i) {
    return 2 * i + 2 <= command.size() ? std::stoi(command.substr(2 * i, 2), nullptr, 16) : -1;
}

std::vector<std::string> Commands(const Traffic& traffic) {
    std::vector<std::string> commands;
    for (const std::string& line : traffic.apdus)
        commands.push_back(line.substr(0, line.find(" -> ")));
    return commands;
}

// Commands sent more than once (the same bytes, so the same datum asked again); the challenge is
// left out.
std::vector<std::string> Repeated(const Traffic& traffic) {
    std::map<std::string, int> seen;
    std::vector<std::string> repeated;
    for (const std::string& command : Commands(traffic)) {
        if (Byte(command, 1) != 0x50 && ++seen[command] == 2)
            repeated.push_back(command);
    }
    return repeated;
}

// Whether the shared cache keeps this command's answer.
bool CacheHeld(const std::string& command) {
    static const std::set<int> kCachedReads = {0x26, 0x14, 0x42, 0x4A, 0x88, 0x4E, 0x57};
    const int ins = Byte(command, 1);
    if (kCachedReads.count(ins) != 0)
        return true;
    // Key-object values: 80 33 with the data beginning E6 (short or extended length).
    const size_t data = Byte(command, 4) == 0 ? 7 : 5;
    return ins == 0x33 && Byte(command, data) == 0xE6;
}

void Report(const char* name, const Run& run) {
    std::printf("\n== %s process%s\n", name, run.ok ? "" : " (FAILED)");
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 7, "signed ") != 0)
            std::printf("%s\n", line.c_str());
    }
    const Traffic& t = run.traffic;
    const auto share = [&](double ms) {
        return t.packets > 0 ? 100.0 * ms / static_cast<double>(t.packets) : 0.0;
    };
    std::printf("APDUs %ld, packets %ld (x 1 ms = %ld ms)\n", t.commands, t.packets, t.packets);
    std::printf(
        "time in the model: %.1f ms (library %.1f ms + packets), %.0f %% of the packet time\n",
        run.ModelMs(), run.libraryMs, share(run.ModelMs()));
    std::printf("wall-clock time: %.1f ms, %.0f %% of the packet time\n", run.totalMs,
                share(run.totalMs));
    std::printf("APDU list:\n");
    for (const std::string& line : t.apdus) {
        const bool longLine = line.size() > 110;
        std::printf("  %s%s\n", line.substr(0, 110).c_str(), longLine ? " ..." : "");
    }
    const std::vector<std::string> repeated = Repeated(t);
    std::printf("commands sent more than once (the challenge 80 50 left out): %zu\n",
                repeated.size());
    for (const std::string& command : repeated) std::printf("  %s\n", command.c_str());
}

void PrintTargets(const Run& first, const Run& second, double secondAfterMs) {
    std::vector<std::string> cacheHeld;
    int deviceInfo = 0;
    for (const std::string& command : Commands(second.traffic)) {
        if (CacheHeld(command))
            cacheHeld.push_back(command);
        deviceInfo += Byte(command, 1) == 0x04 ? 1 : 0;
    }
    const auto within = [](const Run& r) {
        return r.traffic.packets > 0 && r.ModelMs() <= 1.2 * static_cast<double>(r.traffic.packets);
    };
    const auto met = [](bool yes) { return yes ? "met" : "missed"; };
    std::printf("\n== targets\n");
    std::printf("second process started within %.0f ms of the first's last token use: %s\n",
                kSecondWithinMs, met(secondAfterMs <= kSecondWithinMs));
    std::printf("no datum read twice in one process: first %s, second %s\n",
                met(Repeated(first.traffic).empty()), met(Repeated(second.traffic).empty()));
    std::printf("second process reads nothing the shared cache holds: %s (%zu such commands)\n",
                met(cacheHeld.empty()), cacheHeld.size());
    for (const std::string& command : cacheHeld) std::printf("  %s\n", command.c_str());
    std::printf("  read to find the cache: device information (80 04) x %d\n", deviceInfo);
    std::printf("time in the model within 20 %% of packets x 1 ms: first %s, second %s\n",
                met(within(first)), met(within(second)));
}

// The channel the library looks for the UI program on: the edition code's, on the display.
std::string UiChannel(const std::string& display) {
    KvEditionProfile* profile = nullptr;
    if (KvGetEditionProfile(&profile) != KV_OK || profile == nullptr)
        return {};
    return uitest::MainChannel(profile->editionCode, display);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--road") == 0)
        return Road();
    KvSim::ReExecWithStandIn(argv);
    signal(SIGPIPE, SIG_IGN);
    KvSim::CKvSimDaemonProcess daemon;
    std::string plug =
        std::string("plug ") + kPort + " app=VeltoRsa keys=rsa,sm2 timing=on packetms=1";
    for (const char* kind : kCardCosts) plug += std::string(" cost=") + kind + ":0";
    if (!daemon.Start() || !daemon.Ctl(plug)) {
        std::fprintf(stderr, "the virtual token did not start\n");
        return 2;
    }

    // The desktop: an X server and the UI program on the library's channel, already running.
    uitest::XServer x;
    std::unique_ptr<uitest::UiProgram> ui;
    const std::string channel = x.ok() ? UiChannel(x.display()) : std::string();
    if (x.ok() && !channel.empty()) {
        setenv("DISPLAY", x.display().c_str(), 1);
        ui = std::make_unique<uitest::UiProgram>(x, channel);
    }
    if (ui != nullptr && ui->ok())
        std::printf("UI program running on %s, channel %s (pid %d)\n", x.display().c_str(),
                    channel.c_str(), static_cast<int>(ui->pid()));
    else
        std::printf("the UI program is not running (%s): each C_Initialize starts it\n",
                    !x.ok()           ? "no Xvfb"
                    : channel.empty() ? "no edition profile"
                                      : "no answer");

    TrafficMeter meter(daemon);
    RoadProcess firstProcess;
    if (!firstProcess.Started() || !firstProcess.ReadUntil("signed ")) {
        std::fprintf(stderr, "the first process did not sign\n%s", firstProcess.Output().c_str());
        return 1;
    }
    const Clock::time_point firstSigned{
        std::chrono::nanoseconds(std::stoll(firstProcess.LastLine().substr(7)))};
    Traffic firstUntilSigned = meter.Take();

    RoadProcess secondProcess;
    if (!secondProcess.Started()) {
        std::fprintf(stderr, "the second process did not start\n");
        return 1;
    }
    const double secondAfterMs = Ms(secondProcess.StartedAt() - firstSigned);
    const Run second = Finished(secondProcess, meter);
    const Run first = Finished(firstProcess, meter, std::move(firstUntilSigned));

    Report("first", first);
    Report("second", second);
    std::printf("\nthe second process started %.1f ms after the first's C_Sign ended\n",
                secondAfterMs);
    PrintTargets(first, second, secondAfterMs);
    return first.ok && second.ok ? 0 : 1;
}
