#pragma once
// The device-event ring of one process: arrivals and removals that the slot layer reports, kept
// until a device-event waiter takes them. 128 entries; when the ring is full the oldest unread
// entry is overwritten.

#include <cstdint>

#include "platform/ipc/UnixMutex.h"

constexpr uint32_t SKF_EVENT_RING_SIZE = 128;
constexpr uint32_t SKF_EVENT_FREE = 0;
constexpr uint32_t SKF_EVENT_ARRIVAL = 1;
constexpr uint32_t SKF_EVENT_REMOVAL = 2;

struct SkfEventEntry {
    uint32_t slot;
    uint32_t event;  // SKF_EVENT_*
    uint64_t time;   // processor time at the callback
};

struct SkfEventRing {
    uint32_t waiters;         // calls blocked waiting for an event
    uint32_t pendingCancels;  // cancellations not yet seen by a waiter
    SkfEventEntry entries[SKF_EVENT_RING_SIZE];
    uint32_t readIndex;
    uint32_t writeIndex;     // the newest entry
    BlkUnixMutexTag* mutex;  // process-local, recursive; guards everything above
};

// The process's ring; valid while the SKF layer is initialised. Readers and writers hold
// ring->mutex; it is never held while the handle mutex is being taken.
SkfEventRing* SkfGetEventRing();
// Zeroes the ring and creates its mutex; destroys it.
uint32_t SkfEventRingCreate();
void SkfEventRingDestroy();

// Appends one slot-layer event. Only arrivals and removals are recorded; the change bits of the
// slot layer leave the ring as it is.
uint32_t SkfEventRingPush(uint32_t slot, uint32_t event);
// The slot layer's device-event callback (registered at index 5).
void SkfOnDevEvent(uint32_t slot, uint32_t event);
