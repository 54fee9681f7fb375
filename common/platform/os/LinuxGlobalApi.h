#pragma once
// Windows-style process and clock functions over POSIX, for code shared with other platforms.

#include <cstdint>
#include <ctime>

// For functions that block in a thread-cancellation point. A cancelled thread's forced unwind
// passes over their frames without clearing AddressSanitizer's stack redzones, which then
// trip false reports in the cleanup code of the frames above; such functions keep none.
#define KV_CANCELLATION_POINT __attribute__((no_sanitize("address")))

void Sleep(uint32_t milliseconds);
uint32_t GetLastError();
uint64_t GetCurrentThreadId();
uint32_t GetCurrentProcessId();
// Milliseconds of the monotonic clock; GetTickCount is the same cut to 32 bits.
uint64_t GetTickCount64();
uint32_t GetTickCount();

// The monotonic-clock time `milliseconds` from now, for absolute-deadline waits.
timespec LinuxDeadlineAfter(uint32_t milliseconds);

uint32_t LinuxIs64bit();
