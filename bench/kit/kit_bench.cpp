// The command interface's cost over the function interface it drives, on the virtual token
// without its timing model: the token listing asked as {"type":100} through DRAV_C_CI ("ours")
// next to DRAV_C_ListPluginDevice called directly ("direct"); the target is a JSON round trip
// adding at most 5 % (a ratio of 0.95 or more). Before the runs, the APDUs that opening a
// handle (DRAV_C_Initialize) sends, from the simulator's APDU log, first in the process and
// again: no command may be sent twice.
//
// The program loads the libusb stand-in itself (it runs itself again with LD_LIBRARY_PATH).
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/KvBenchMain.h"
#include "../support/KvRatioReporter.h"
#include "KvSimDaemonProcess.h"
#include "api/drav_c_api.h"
#include "cfg/drav_c_config.h"
#include "ci/frame/drav_ci.h"

namespace {

constexpr const char* kPort = "1-2";
KvSim::CKvSimDaemonProcess* g_daemon = nullptr;

std::string ApduLog() {
    std::string reply;
    g_daemon->Ctl(std::string("log ") + kPort, &reply);
    return reply;
}

std::string FirstKeySn() {
    std::vector<char> list(65536);
    uint32_t length = static_cast<uint32_t>(list.size());
    if (DRAV_C_ListPluginDevice(list.data(), &length) != 0) {
        return "";
    }
    cJSON* json = cJSON_Parse(list.data());
    const cJSON* keySN = cJSON_GetObjectItem(cJSON_GetArrayItem(json, 0), "keySN");
    const std::string text = cJSON_IsString(keySN) ? keySN->valuestring : "";
    cJSON_Delete(json);
    return text;
}

// The commands of the APDU log ("command -> answer" per line) that opening a handle sent, and
// how many were sent more than once.
void ReportInitialize(const char* when, const std::string& keySN) {
    g_daemon->Ctl(std::string("log ") + kPort + " clear");
    DRAV_HANDLE handle = nullptr;
    const long rc = DRAV_C_Initialize(&handle, 0, keySN.c_str(), 0);
    DRAV_C_Finalize(handle);
    std::map<std::string, int> commands;
    int total = 0;
    std::istringstream lines(ApduLog());
    for (std::string line; std::getline(lines, line);) {
        const std::string command = line.substr(0, line.find(" -> "));
        if (!command.empty()) {
            ++commands[command];
            ++total;
        }
    }
    int repeated = 0;
    for (const auto& entry : commands) {
        repeated += entry.second > 1 ? entry.second - 1 : 0;
    }
    std::printf("DRAV_C_Initialize (%s): result %ld, %d APDUs, %zu distinct, %d sent again\n", when,
                rc, total, commands.size(), repeated);
    for (const auto& entry : commands) {
        std::printf("  %dx %s\n", entry.second, entry.first.c_str());
    }
}

void ListThroughCommands(benchmark::State& state) {
    std::vector<char> response(65536);
    for (auto _ : state) {
        DRAV_C_CI(R"({"type":100})", response.data());
        benchmark::DoNotOptimize(response.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void ListDirectly(benchmark::State& state) {
    std::vector<char> list(33280);
    for (auto _ : state) {
        uint32_t length = static_cast<uint32_t>(list.size());
        DRAV_C_ListPluginDevice(list.data(), &length);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    KvSim::ReExecWithStandIn(argv);
    KvSim::CKvSimDaemonProcess daemon;
    g_daemon = &daemon;
    if (!daemon.Start() || !daemon.Ctl(std::string("plug ") + kPort + " app=VeltoRsa") ||
        DRAV_C_SetConfigInfo(
            (std::string(R"([{"type":41,"vid":"VT","skfLib":")") + KIT_TOKEN_LIBRARY + "\"}]")
                .c_str()) != 0) {
        std::fprintf(stderr, "bench_kit: the virtual token could not be set up\n");
        return 1;
    }
    const std::string keySN = FirstKeySn();
    ReportInitialize("first in the process", keySN);
    ReportInitialize("again", keySN);

    constexpr int kRepetitions = 9;
    constexpr double kMinTime = 0.2;
    benchmark::RegisterBenchmark("ListTokens/ours", ListThroughCommands)
        ->Repetitions(kRepetitions)
        ->MinTime(kMinTime);
    benchmark::RegisterBenchmark("ListTokens/direct", ListDirectly)
        ->Repetitions(kRepetitions)
        ->MinTime(kMinTime);
    KvRatioReporter reporter({"direct"}, "items_per_second", "calls/s", 1.0);
    KvBenchRun(argc, argv, {"--benchmark_enable_random_interleaving=true"}, &reporter);
    return daemon.Stop() ? 0 : 1;
}
