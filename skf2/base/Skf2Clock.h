#pragma once
// The monotonic clock in milliseconds, for the driver's bounded waits.

#include <time.h>

#include <cstdint>

inline int64_t Skf2NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / (1000 * 1000);
}
