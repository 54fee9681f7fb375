#pragma once
// The monotonic clock in milliseconds, for the driver's bounded waits, and the one way the
// driver waits for something another process holds.

#include <time.h>

#include <algorithm>
#include <cstdint>

inline int64_t Skf2NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / (1000 * 1000);
}

// Tries until `attempt` succeeds or the deadline (Skf2NowMs) has passed; it is tried at least
// once. A waiter looks again after 1 ms, then ever less often, at most every 10 ms.
template <typename Attempt>
bool Skf2TryUntil(int64_t deadline, Attempt&& attempt) {
    constexpr long kFirstPauseNs = 1000 * 1000;
    constexpr long kLongestPauseNs = 10 * 1000 * 1000;
    long pause = kFirstPauseNs;
    while (!attempt()) {
        if (Skf2NowMs() >= deadline) {
            return false;
        }
        const timespec wait = {0, pause};
        nanosleep(&wait, nullptr);
        pause = std::min(pause * 2, kLongestPauseNs);
    }
    return true;
}
