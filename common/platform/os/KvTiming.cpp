#include "platform/os/KvTiming.h"

#include <cstdlib>

#include "platform/os/LinuxGlobalApi.h"

namespace {

bool IsTiming(const BlkTimingTag* timing) {
    return timing != nullptr && timing->magic == KV_TIMING_MAGIC;
}

// Milliseconds from the last lap (or start) to now, or KV_TIMING_ERROR when the clock went back.
uint32_t Lap(BlkTimingTag* timing, uint64_t now) {
    const uint64_t from = timing->lastLap != 0 ? timing->lastLap : timing->start;
    if (now < from) {
        return KV_TIMING_ERROR;
    }
    timing->lastLap = now;
    return static_cast<uint32_t>(now - from);
}

}  // namespace

BlkTimingTag* KvTimingStart() {
    auto* timing = static_cast<BlkTimingTag*>(std::calloc(1, sizeof(BlkTimingTag)));
    if (timing != nullptr) {
        timing->magic = KV_TIMING_MAGIC;
        timing->start = GetTickCount64();
    }
    return timing;
}

uint32_t KvTiming(BlkTimingTag* timing) {
    return IsTiming(timing) ? Lap(timing, GetTickCount64()) : KV_TIMING_ERROR;
}

uint32_t KvTimingEnd(BlkTimingTag** timing, uint32_t* sinceLastLap) {
    if (timing == nullptr || !IsTiming(*timing)) {
        return KV_TIMING_ERROR;
    }
    const uint64_t now = GetTickCount64();
    const uint32_t lap = Lap(*timing, now);
    const uint32_t total =
        now < (*timing)->start ? KV_TIMING_ERROR : static_cast<uint32_t>(now - (*timing)->start);
    if (sinceLastLap != nullptr) {
        *sinceLastLap = lap;
    }
    KvTimingDestroy(timing);
    return lap == KV_TIMING_ERROR ? KV_TIMING_ERROR : total;
}

void KvTimingDestroy(BlkTimingTag** timing) {
    if (timing != nullptr && IsTiming(*timing)) {
        (*timing)->magic = 0;
        std::free(*timing);
        *timing = nullptr;
    }
}
