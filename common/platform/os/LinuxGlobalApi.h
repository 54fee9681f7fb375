#pragma once
// Windows-style process and clock functions over POSIX, for code shared with other platforms.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

// For functions that block in a thread-cancellation point. A cancelled thread's forced unwind
// passes over their frames without clearing AddressSanitizer's stack redzones, which then
// trip false reports in the cleanup code of the frames above; such functions keep none.
#define KV_CANCELLATION_POINT __attribute__((no_sanitize("address")))

void Sleep(uint32_t milliseconds);
uint32_t GetLastError();
uint64_t GetCurrentThreadId();
// Kept per process (renewed in a forked child), so that asking costs a memory read.
uint32_t GetCurrentProcessId();
// 1 while a process with this id exists (also one we may not signal).
uint32_t UnixProcessIsAlive(uint32_t pid);
// Milliseconds of the monotonic clock; GetTickCount is the same cut to 32 bits.
uint64_t GetTickCount64();
uint32_t GetTickCount();

// What is left of a limit of `milliseconds` from `start`, both on the whole-millisecond tick
// clock (GetTickCount64): a limit is spent only once its last tick has passed, so that a wait
// never gives up before the caller's limit (it may run up to a tick over); a limit of 0 is a
// single try.
uint64_t LinuxLimitLeft(uint64_t start, uint32_t milliseconds);

// The wall-clock time `milliseconds` from now, for absolute-deadline waits.
timespec LinuxWallClockAfter(uint32_t milliseconds);

// Runs a wait that takes an absolute wall-clock deadline (`attempt(const timespec&)`, giving 0
// or an error number) with a limit of `milliseconds` on the monotonic clock. It waits in
// slices of at most 100 ms, so that setting the wall clock moves the limit by one slice at
// most; the wall-clock forms are also the ones that thread checkers understand. At least one
// attempt is made; ETIMEDOUT once the limit has passed.
template <class Attempt>
int LinuxTimedWait(uint32_t milliseconds, Attempt attempt) {
    constexpr uint64_t kSliceMs = 100;
    const uint64_t start = GetTickCount64();
    for (;;) {
        const uint64_t left = LinuxLimitLeft(start, milliseconds);
        const int rc =
            attempt(LinuxWallClockAfter(static_cast<uint32_t>(std::min(left, kSliceMs))));
        if (rc != ETIMEDOUT) {
            return rc;
        }
        if (LinuxLimitLeft(start, milliseconds) == 0) {
            return ETIMEDOUT;
        }
    }
}

uint32_t LinuxIs64bit();
