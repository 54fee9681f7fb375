#pragma once
// A slot client that records what the SKF layer asks of it, in place of the slot layer.

#include <atomic>
#include <cstdint>
#include <vector>

#include "slot/skf/SkfSlotClient.h"

// What the fake's random-number entry does instead of answering.
enum class FakeThrow { kNothing, kNoMemory, kRuntimeError, kNonStandard };

struct FakeSlotClient {
    std::atomic<int> references{0};
    std::atomic<int> initCalls{0};
    std::atomic<uint32_t> registerResult{0};  // the answer of the next registrations
    std::atomic<SlotDevEventFn> callback{nullptr};
    std::atomic<uint32_t> destroyResult{0};
    std::atomic<int> keysDestroyed{0};
    std::atomic<int> hashesReleased{0};
    std::atomic<int> finalFd{-1};  // SlotClientFinal writes one byte here when set
    // The input length of each session-key update; an update copies its input to its output.
    std::vector<uint32_t> updateLengths;
    // The random-number entry sits in the table without the table's barrier, so what it throws
    // reaches the SKF export the way an exception raised in the SKF layer itself would.
    std::atomic<FakeThrow> randomThrows{FakeThrow::kNothing};
};

FakeSlotClient& Fake();
