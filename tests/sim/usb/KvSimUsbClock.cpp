// The process's time spent waiting on the daemon (and the CPU time of those calls), for benchmarks
// that price the simulated bus by their own model rather than by what the simulation happened to
// take.

#include <time.h>

#include <atomic>

#include "KvSimUsbInternal.h"

namespace {

std::atomic<uint64_t> g_spentNs{0};
std::atomic<uint64_t> g_cpuNs{0};

uint64_t NowNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

namespace KvSim {

CKvSimUsbClock::CKvSimUsbClock()
    : start_(NowNs(CLOCK_MONOTONIC)), cpuStart_(NowNs(CLOCK_THREAD_CPUTIME_ID)) {}

CKvSimUsbClock::~CKvSimUsbClock() {
    g_spentNs += NowNs(CLOCK_MONOTONIC) - start_;
    g_cpuNs += NowNs(CLOCK_THREAD_CPUTIME_ID) - cpuStart_;
}

}  // namespace KvSim

// Found by benchmarks with dlsym: nanoseconds this process has spent in calls that waited on
// the daemon (opening handles, transfers and every other request on a handle).
extern "C" uint64_t kvsim_usb_time_ns(void) {
    return g_spentNs.load();
}

// The CPU time (user and system) of the same calls: what the host spent on the simulated bus,
// for benchmarks that count the token library's own cost apart from it.
extern "C" uint64_t kvsim_usb_cpu_ns(void) {
    return g_cpuNs.load();
}
