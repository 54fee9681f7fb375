#pragma once
// The set of open devices of this process. The device layer's start, stop and refresh run under
// one process-wide lock; the devices a refresh reports are opened and closed after it, each under
// its own device lock. The events this raises are gathered and dispatched once no lock is held,
// so that a callback may call any slot function, SlotList included, or wait for another thread
// that does.

#include <cstdint>
#include <mutex>

#include "slot/library/SlotDevice.h"

// The process-wide lock of the set. In a forked child its first call drops what the parent left
// here (the lock, the starts, the callbacks) untouched, as in a process that never started.
std::recursive_mutex& SlotDeviceSetMutex();
// The count of SlotLibInit references; read and changed under SlotDeviceSetMutex.
uint32_t& SlotLibUsers();
// The slots whose departed device could not be closed yet (bit n - 1 for slot n), because
// another process kept its lock beyond a refresh's wait; read and changed under
// SlotDeviceSetMutex.
uint32_t& SlotPendingCloses();
// The slots of devices this process found and keeps its channel to but has not read yet (bit
// n - 1 for slot n): another process kept the device's lock, or another program its interface,
// beyond a refresh's wait, or the device came back before its old self could be closed. The
// token is there, only busy: it is listed, read at the next refresh that can have it, or at its
// first use (SlotReadUnread). Read and changed under SlotDeviceSetMutex.
uint32_t& SlotUnreadDevices();

// How long a refresh (and the library's stop) waits for another process to let go of a device
// it opens or closes. A device held longer is left for the next refresh: a listing never waits
// on a process that stopped inside a signature or keeps the device with SKF_LockDev.
constexpr int32_t KV_SLOT_REFRESH_WAIT_MS = 2000;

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

// The bit of a slot in a set of slots (bit n - 1 for slot n); 0 outside 1..32.
uint32_t SlotBit(uint32_t slot);

// Closes a device under its lock, waiting for it up to `waitMs` (-1: without limit), collecting
// event 2 into `events` when given. KV_ERR_TIMEOUT, with nothing done, when another process keeps
// the device longer.
uint32_t SlotCloseDeviceInto(uint32_t slot, uint32_t closeMode, SlotEventBatch* events,
                             int32_t waitMs);
// For a thread holding the slot's device lock and finding no device object: reads a device that
// a refresh left unread (SlotUnreadDevices), as a refresh would, its busy answers and the claim
// waited for up to half a refresh's wait. 0 when the slot has its object now; KV_ERR_DEV_BUSY when
// the token is still in use elsewhere; KV_ERR_SLOT_NO_DEVICE when no unread device is there.
uint32_t SlotReadUnread(uint32_t slot);
// Lets go of a device whose lock another process keeps, without it: only what this process holds
// is released, as a process that ended would leave the device.
void SlotAbandonDevice(uint32_t slot);
