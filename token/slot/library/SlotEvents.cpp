#include <atomic>
#include <new>

#include "platform/os/KvForkCheck.h"
#include "slot/library/SlotDeviceSet.h"
#include "slot/library/SlotLibrary.h"
#include "slot/library/SlotOpenBackoff.h"

namespace {

// Registration index i sits at i - 1. Written by the faces as they start and stop, read by
// whatever thread dispatches.
std::atomic<SlotDevEventFn> g_callbacks[KV_SLOT_CALLBACKS];

uint32_t g_users = 0;          // SlotLibInit references, under the device-set lock
uint32_t g_pendingCloses = 0;  // under the device-set lock
uint32_t g_unread = 0;         // under the device-set lock
SlotOpenBackoff g_backoff;     // under the device-set lock
KvForkCheck g_fork;

std::recursive_mutex& SetMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// A forked child inherits the parent's device set: its lock (which a parent thread may hold),
// its count of starts and the callbacks of the parent's faces. The child drops them, neither
// unlocking nor freeing anything, and is a process that never started the library; what the
// device layer kept for the parent's devices it drops on its own.
void ForgetParent() {
    if (!g_fork.InNewProcess()) {
        return;
    }
    new (&SetMutex()) std::recursive_mutex;
    g_users = 0;
    g_pendingCloses = 0;
    g_unread = 0;
    g_backoff.Clear();
    for (std::atomic<SlotDevEventFn>& entry : g_callbacks) {
        entry = nullptr;
    }
}

// The change bits, one call each, in the order the callbacks expect them.
constexpr uint32_t kChangeOrder[] = {0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x400, 0x200};

void Deliver(SlotDevEventFn callback, uint32_t slot, uint32_t flags) {
    // Removal and arrival together mean the device was replaced; the changes of the old one no
    // longer matter.
    if ((flags & (KV_SLOT_EVENT_REMOVED | KV_SLOT_EVENT_INSERTED)) != 0) {
        if ((flags & KV_SLOT_EVENT_REMOVED) != 0) {
            callback(slot, KV_SLOT_EVENT_REMOVED);
        }
        if ((flags & KV_SLOT_EVENT_INSERTED) != 0) {
            callback(slot, KV_SLOT_EVENT_INSERTED);
        }
        return;
    }
    for (uint32_t bit : kChangeOrder) {
        if ((flags & bit) != 0) {
            callback(slot, bit);
        }
    }
}

}  // namespace

std::recursive_mutex& SlotDeviceSetMutex() {
    ForgetParent();
    return SetMutex();
}

uint32_t& SlotLibUsers() {
    return g_users;
}

uint32_t& SlotPendingCloses() {
    return g_pendingCloses;
}

uint32_t& SlotUnreadDevices() {
    return g_unread;
}

SlotOpenBackoff& SlotBackoff() {
    return g_backoff;
}

void SlotEventBatch::Add(uint32_t slot, uint32_t flags) {
    if (count_ < kMax) {
        slots_[count_] = slot;
        flags_[count_] = flags;
        ++count_;
    }
}

void SlotEventBatch::Dispatch() const {
    for (uint32_t i = 0; i < count_; ++i) {
        SlotDispatchEvents(slots_[i], flags_[i]);
    }
}

void SlotDispatchEvents(uint32_t slot, uint32_t flags) {
    if (flags == 0) {
        return;
    }
    for (std::atomic<SlotDevEventFn>& entry : g_callbacks) {
        if (SlotDevEventFn callback = entry.load()) {
            Deliver(callback, slot, flags);
        }
    }
}

uint32_t SlotRegDevEventCallback(uint32_t index, uint32_t reg, SlotDevEventFn callback) {
    if (index == 0 || index > KV_SLOT_CALLBACKS) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    ForgetParent();
    g_callbacks[index - 1] = reg != 0 ? callback : nullptr;
    return 0;
}

uint32_t SlotGetEvent(uint32_t slot, uint32_t* flags) {
    uint32_t pending = 0;
    {
        SlotDeviceLease device;
        uint32_t rc = device.Acquire(KvSlotId{slot}, 0);
        if (rc != 0) {
            return rc;
        }
        if ((rc = SlotCollectEvents(device.get(), &pending)) != 0) {
            return rc;
        }
    }
    if (flags != nullptr) {
        *flags = pending;
    }
    SlotDispatchEvents(slot, pending);
    return 0;
}
