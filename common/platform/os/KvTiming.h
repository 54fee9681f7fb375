#pragma once
// Stopwatch over the monotonic clock, in milliseconds.

#include <cstdint>

constexpr uint32_t KV_TIMING_MAGIC = 0x54494D45;
constexpr uint32_t KV_TIMING_ERROR = 0xFFFFFFFF;

struct BlkTimingTag {
    uint32_t magic;
    uint64_t start;    // monotonic milliseconds
    uint64_t lastLap;  // 0 before the first lap
};

// A new stopwatch, or null without memory.
BlkTimingTag* KvTimingStart();
// Milliseconds since the last lap (or the start); records a lap.
uint32_t KvTiming(BlkTimingTag* timing);
// Milliseconds since the start; writes those since the last lap, frees and nulls the stopwatch.
uint32_t KvTimingEnd(BlkTimingTag** timing, uint32_t* sinceLastLap);
void KvTimingDestroy(BlkTimingTag** timing);
