// Waiting for device arrival and removal, and cancelling a wait. Waiters never take the handle
// mutex, so a thread blocked here does not hold up the other SKF calls.

#include <cstdio>

#include "platform/ipc/KvMutex.h"
#include "platform/os/KvOs.h"
#include "base/KvHooks.h"
#include "slot/library/SlotLibrary.h"
#include "slot/skf/SkfEvents.h"
#include "slot/skf/SkfInit.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"

namespace {

constexpr uint32_t kNameBuffer = 16;
constexpr uint32_t kPollMs = 10;
constexpr uint32_t kMaxSlots = 32;

// Holds the ring mutex for a scope.
class RingLock {
public:
    explicit RingLock(SkfEventRing* ring) : ring_(ring) {
        held_ = KvMutexWait(ring_->mutex, -1) == 0;
    }
    ~RingLock() {
        if (held_) {
            KvMutexRelease(ring_->mutex);
        }
    }
    bool held() const { return held_; }

private:
    SkfEventRing* ring_;
    bool held_ = false;
};

enum class Poll { kNothing, kEvent, kEnded };

// One polling pass under the ring mutex. A pending cancel ends the wait, a filled entry at the
// read index is taken; either way this waiter leaves the count in the same hold of the mutex,
// so a cancel issued meanwhile is left for another waiter.
Poll PollOnce(SkfEventRing* ring, SkfEventEntry* entry) {
    RingLock lock(ring);
    if (!lock.held()) {
        return Poll::kEnded;
    }
    if (ring->pendingCancels != 0) {
        --ring->pendingCancels;
        --ring->waiters;
        return Poll::kEnded;
    }
    // The refresh reports arrivals and removals to SkfOnDevEvent on this thread.
    uint32_t ids[kMaxSlots] = {};
    uint32_t count = kMaxSlots;
    (void)SlotCall_List(KV_SLOT_LIST_OPEN, ids, &count);
    SkfEventEntry& next = ring->entries[ring->readIndex];
    if (next.event == SKF_EVENT_FREE) {
        return Poll::kNothing;
    }
    *entry = next;
    next.event = SKF_EVENT_FREE;
    if (ring->readIndex != ring->writeIndex) {
        ring->readIndex = (ring->readIndex + 1) % SKF_EVENT_RING_SIZE;
    }
    --ring->waiters;
    return Poll::kEvent;
}

bool AddWaiter(SkfEventRing* ring) {
    RingLock lock(ring);
    if (lock.held()) {
        ++ring->waiters;
    }
    return lock.held();
}

}  // namespace

ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) try {
    SkfCall call("KvSKF_WaitForDevEvent");
    SKF_CHECK(call, SkfInitialize());
    if (KvSkfHooks.slots.checkWaitEventArgs != nullptr) {
        SKF_CHECK(call, KvSkfHooks.slots.checkWaitEventArgs(szDevName, pulDevNameLen, pulEvent));
    }
    if (pulEvent == nullptr || pulDevNameLen == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    if (szDevName == nullptr) {
        *pulDevNameLen = kNameBuffer;
        *pulEvent = 0;
        return call.Return(SAR_OK);
    }
    if (*pulDevNameLen < kNameBuffer) {
        return call.Return(SAR_BUFFER_TOO_SMALL);
    }
    SkfEventRing* ring = SkfGetEventRing();
    if (!AddWaiter(ring)) {
        return call.Return(SAR_FAIL);
    }
    SkfEventEntry entry{};
    Poll poll;
    while ((poll = PollOnce(ring, &entry)) == Poll::kNothing) {
        KvOsSleep(kPollMs);
        SlotCallWaitsAnew();
    }
    if (poll == Poll::kEnded) {
        return call.Return(SAR_NOT_EVENTERR);
    }
    const int written = std::snprintf(szDevName, *pulDevNameLen, "KVTOKEN%08x", entry.slot);
    *pulDevNameLen = static_cast<ULONG>(written) + 1;
    *pulEvent = entry.event;
    return call.Return(SAR_OK);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_CancelWaitForDevEvent() try {
    SkfCall call("KvSKF_CancelWaitForDevEvent");
    SKF_CHECK(call, SkfInitialize());
    SkfEventRing* ring = SkfGetEventRing();
    RingLock lock(ring);
    if (!lock.held()) {
        return call.Return(SAR_FAIL);
    }
    if (ring->waiters != 0) {
        ++ring->pendingCancels;
    }
    return call.Return(SAR_OK);
} catch (...) {
    return SkfCaught();
}
