// The process's time spent waiting on the daemon, for benchmarks that price the simulated bus
// by their own model rather than by what the simulation happened to take.

#include <time.h>

#include <atomic>

#include "KvSimUsbInternal.h"

namespace {

std::atomic<uint64_t> g_spentNs{0};

uint64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

namespace KvSim {

CKvSimUsbClock::CKvSimUsbClock() : start_(NowNs()) {}

CKvSimUsbClock::~CKvSimUsbClock() {
    g_spentNs += NowNs() - start_;
}

}  // namespace KvSim

// Found by benchmarks with dlsym: nanoseconds this process has spent in calls that waited on
// the daemon (opening handles, transfers and every other request on a handle).
extern "C" uint64_t kvsim_usb_time_ns(void) {
    return g_spentNs.load();
}
