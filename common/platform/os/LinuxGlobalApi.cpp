#include "platform/os/LinuxGlobalApi.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

KV_CANCELLATION_POINT void Sleep(uint32_t milliseconds) {
    timespec rest{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal must not cut the sleep short; nanosleep stays a cancellation point.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

uint32_t GetLastError() {
    return static_cast<uint32_t>(errno);
}

uint64_t GetCurrentThreadId() {
    return static_cast<uint64_t>(pthread_self());
}

namespace {

// The process id, kept because the fork checks at the top of every entry ask for it hundreds of
// times per signature and getpid is a system call. A child of fork() renews it before any of
// its code runs; children made without fork (clone, vfork) only ever exec.
std::atomic<uint32_t> g_processId{0};

void RenewProcessId() {
    g_processId.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed);
}

}  // namespace

uint32_t GetCurrentProcessId() {
    const uint32_t kept = g_processId.load(std::memory_order_relaxed);
    if (kept != 0) {
        return kept;
    }
    // The handler first, so that a fork between the two lines still renews the child's copy.
    static const int registered = pthread_atfork(nullptr, nullptr, RenewProcessId);
    (void)registered;
    RenewProcessId();
    return g_processId.load(std::memory_order_relaxed);
}

uint32_t UnixProcessIsAlive(uint32_t pid) {
    if (pid == 0) {
        return 0;
    }
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM ? 1 : 0;
}

uint64_t GetTickCount64() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

uint32_t GetTickCount() {
    return static_cast<uint32_t>(GetTickCount64());
}

uint64_t LinuxLimitLeft(uint64_t start, uint32_t milliseconds) {
    if (milliseconds == 0) {
        return 0;
    }
    const uint64_t waited = GetTickCount64() - start;
    const uint64_t limit = static_cast<uint64_t>(milliseconds) + 1;
    return waited < limit ? limit - waited : 0;
}

timespec LinuxWallClockAfter(uint32_t milliseconds) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

uint32_t LinuxIs64bit() {
    return sizeof(void*) == 8 ? 1 : 0;
}
