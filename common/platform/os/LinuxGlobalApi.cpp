#include "LinuxGlobalApi.h"

#include <pthread.h>
#include <unistd.h>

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

uint32_t GetCurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

uint64_t GetTickCount64() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

uint32_t GetTickCount() {
    return static_cast<uint32_t>(GetTickCount64());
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
