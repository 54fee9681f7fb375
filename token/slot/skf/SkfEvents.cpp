// The device-event ring fed by the slot layer.

#include "slot/skf/SkfEvents.h"

#include <cstring>
#include <ctime>

#include "platform/ipc/KvMutex.h"

namespace {

// Holds one ring of device events in static memory. Creation zeroes it and makes its mutex, a push
// records an event under that mutex, and destruction zeroes it again, so a push outside that span
// finds a null mutex and is refused.
SkfEventRing g_ring;

}  // namespace

SkfEventRing* SkfGetEventRing() {
    return &g_ring;
}

uint32_t SkfEventRingCreate() {
    memset(&g_ring, 0, sizeof g_ring);
    return KvMutexCreate(nullptr, &g_ring.mutex);
}

void SkfEventRingDestroy() {
    if (g_ring.mutex != nullptr) {
        KvMutexDestroy(g_ring.mutex);
    }
    memset(&g_ring, 0, sizeof g_ring);
}

uint32_t SkfEventRingPush(uint32_t slot, uint32_t event) {
    if (g_ring.mutex == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // A change bit has nothing for a waiter; recording it would overwrite an unread entry's slot.
    if (event != SKF_EVENT_ARRIVAL && event != SKF_EVENT_REMOVAL) {
        return KV_OK;
    }
    uint32_t rc = KvMutexWait(g_ring.mutex, -1);
    if (rc != KV_OK) {
        return rc;
    }
    // writeIndex is the newest entry, so the next one is used unless that entry is already free.
    // With writeIndex 127 and readIndex 0, at wraps to 0, readIndex moves to 1, and the oldest
    // unread event is overwritten.
    uint32_t at = g_ring.writeIndex;
    if (g_ring.entries[at].event != SKF_EVENT_FREE) {
        at = (at + 1) % SKF_EVENT_RING_SIZE;
        if (at == g_ring.readIndex) {
            g_ring.readIndex = (g_ring.readIndex + 1) % SKF_EVENT_RING_SIZE;
        }
    }
    SkfEventEntry& entry = g_ring.entries[at];
    entry.slot = slot;
    entry.time = static_cast<uint64_t>(clock());
    entry.event = event;
    g_ring.writeIndex = at;
    KvMutexRelease(g_ring.mutex);
    return KV_OK;
}

void SkfOnDevEvent(uint32_t slot, uint32_t event) {
    (void)SkfEventRingPush(slot, event);
}
