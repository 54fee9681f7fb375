#include "slot/library/SlotDevice.h"

#include "base/device/KvDevice.h"
#include "driver/ops/open/KvTokOpen.h"
#include "slot/library/SlotDeviceSet.h"
#include "slot/library/SlotLibrary.h"

namespace {

bool SlotInRange(KvSlotId slot) {
    return KvRaw(slot) >= KV_SLOT_MIN && KvRaw(slot) <= KV_SLOT_MAX;
}

// The slot's device object, as the device layer keeps it; null when nothing is open there.
SlotDeviceObject* StoredObject(KvSlotId slot) {
    SlotDeviceObject* object = nullptr;
    uint32_t size = sizeof(object);
    if (KvDevGetAttr(KvRaw(slot), KV_SLOT_DEVICE_ATTR, &object, &size) != 0 || size == 0) {
        return nullptr;
    }
    return object;
}

// Applies what other processes changed on the token to this process's caches and keeps the
// bits for SlotGetEvent.
uint32_t CollectChanges(SlotDeviceObject* object, bool applyFailureCounts) {
    uint32_t bits = 0;
    uint32_t rc =
        SLOT_DRIVER(object, KvTokGetChangeFlags, KV_TOK_FN_GET_CHANGES, object->slot, 0u, &bits);
    if (rc != 0 || bits == 0) {
        return rc;
    }
    // Read by SlotChangesSeen without the device lock.
    __atomic_fetch_or(&object->pendingEvents, bits, __ATOMIC_RELEASE);
    rc = SLOT_DRIVER(object, KvTokApplyChanges, KV_TOK_FN_APPLY_CHANGES, object->slot, bits);
    return applyFailureCounts ? rc : 0;
}

}  // namespace

uint32_t SlotAcquireDeviceEx(KvSlotId slot, uint32_t checkChanges, SlotDeviceObject** object,
                             uint32_t timeoutMs) {
    if (object == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    *object = nullptr;
    if (!SlotInRange(slot)) {
        return KV_ERR_SLOT_NO_DEVICE;
    }
    // Another process keeping the device beyond the call's wait: the token is there, busy.
    const uint32_t locked = KvDevLock(KvRaw(slot), static_cast<int32_t>(timeoutMs));
    if (locked != 0) {
        return locked == KV_ERR_TIMEOUT ? KV_ERR_DEV_BUSY : KV_ERR_SLOT_NO_DEVICE;
    }
    SlotDeviceObject* stored = StoredObject(slot);
    if (stored == nullptr) {
        // A token listed while it was in use elsewhere is read at its first use.
        const uint32_t rc = SlotReadUnread(KvRaw(slot));
        stored = rc == 0 ? StoredObject(slot) : nullptr;
        if (stored == nullptr) {
            KvDevUnlock(KvRaw(slot));
            return rc != 0 ? rc : KV_ERR_SLOT_NO_DEVICE;
        }
    }
    if (checkChanges == 1) {
        const uint32_t rc = CollectChanges(stored, false);
        if (rc != 0) {
            KvDevUnlock(KvRaw(slot));
            return rc;
        }
    }
    ++stored->refCount;
    *object = stored;
    return 0;
}

uint32_t SlotAcquireDevice(uint32_t slot, SlotDeviceObject** object) {
    return SlotAcquireDeviceEx(KvSlotId{slot}, 1, object, KV_SLOT_WAIT_INFINITE);
}

uint32_t SlotReleaseDevice(SlotDeviceObject* object) {
    if (object == nullptr) {
        return 0;
    }
    SLOT_DRIVER(object, KvTokTouch, KV_TOK_FN_TOUCH, object->slot);
    if (object->refCount != 0) {
        --object->refCount;
        KvDevUnlock(object->slot);
    }
    return 0;
}

uint32_t SlotCollectEvents(SlotDeviceObject* object, uint32_t* flags) {
    const uint32_t rc = CollectChanges(object, true);
    if (rc == 0) {
        *flags = __atomic_exchange_n(&object->pendingEvents, 0u, __ATOMIC_ACQ_REL);
    }
    return rc;
}

bool SlotChangesSeen(uint32_t slot) {
    if (!SlotInRange(KvSlotId{slot})) {
        return false;
    }
    // A device's object and the driver's context go only under this lock (SlotCloseDeviceInto).
    std::lock_guard<std::recursive_mutex> hold(SlotDeviceSetMutex());
    const SlotDeviceObject* object = StoredObject(KvSlotId{slot});
    return object != nullptr && __atomic_load_n(&object->pendingEvents, __ATOMIC_ACQUIRE) == 0 &&
           KvTokChangesSeen(object->slot);
}

uint32_t SlotLockTimeout(uint32_t slot, uint32_t milliseconds) {
    SlotDeviceObject* object = nullptr;
    return SlotAcquireDeviceEx(KvSlotId{slot}, 1, &object, milliseconds);
}

uint32_t SlotLock(uint32_t slot) {
    return SlotLockTimeout(slot, KV_SLOT_WAIT_INFINITE);
}

uint32_t SlotUnlock(uint32_t slot) {
    if (!SlotInRange(KvSlotId{slot})) {
        return KV_ERR_SLOT_NO_DEVICE;
    }
    SlotDeviceObject* object = nullptr;
    uint32_t size = sizeof(object);
    const uint32_t rc = KvDevGetAttr(slot, KV_SLOT_DEVICE_ATTR, &object, &size);
    if (rc != 0) {
        // The device was closed while this thread held it (its own listing saw it leave): the
        // hold on the device mutex goes all the same, or the slot stays blocked for every other
        // thread and process once the token is back. A thread not holding it changes nothing.
        KvDevUnlock(slot);
        return rc;
    }
    return SlotReleaseDevice(object);
}
