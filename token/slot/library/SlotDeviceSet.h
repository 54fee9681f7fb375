#pragma once
// The set of open devices of this process. The device layer's start, stop and refresh run under
// one process-wide lock; the devices a refresh reports are opened and closed after it, each under
// its own device lock. The events this raises are gathered and dispatched once no lock is held,
// so that a callback may call any slot function, SlotList included, or wait for another thread
// that does.

#include <cstdint>
#include <mutex>

#include "SlotDevice.h"

// The process-wide lock of the set. In a forked child its first call drops what the parent left
// here (the lock, the starts, the callbacks) untouched, as in a process that never started.
std::recursive_mutex& SlotDeviceSetMutex();
// The count of SlotLibInit references; read and changed under SlotDeviceSetMutex.
uint32_t& SlotLibUsers();

class SlotEventBatch {
public:
    void Add(uint32_t slot, uint32_t flags);
    // To every registered callback, in the order the events were added.
    void Dispatch() const;

private:
    static constexpr uint32_t kMax = 2 * KV_SLOT_MAX;  // a removal and an arrival per slot
    uint32_t slots_[kMax] = {};
    uint32_t flags_[kMax] = {};
    uint32_t count_ = 0;
};

// Closes a device, collecting event 2 into `events` when given.
uint32_t SlotCloseDeviceInto(uint32_t slot, uint32_t closeMode, SlotEventBatch* events);
