// Slots: assignment of devices by name across processes, opening, refresh, close and state.

#include <atomic>
#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/os/KvOs.h"
#include "platform/base/KvResult.h"
#include "platform/base/KvSafeStr.h"
#include "base/device/KvDevState.h"
#include "base/usb/KvLinkAnswer.h"
#include "base/usb/KvUsbVariant.h"
#include "base/usb/KvUsbWaitBudget.h"

namespace {

bool IsOpen(const KvDevLocal& local) {
    return local.channel != nullptr && local.mutex != nullptr;
}

// Closes this process's channel of a slot, under the table lock, only while no other thread of
// the process holds the slot's lock: a thread inside an exchange holds it, and the channel must
// not go under it. Another process's hold does not matter (the channel is this process's); a
// thread that takes the lock after the close finds no channel. False, with the channel kept, when
// another thread holds it; the caller leaves the close to a later refresh.
bool CloseUnderHold(KvDevLocal& local, KvDevShmSlot& shared, const KvTransportOps& ops) {
    std::lock_guard<std::mutex> holders(KvDevHolders());
    uint32_t own = 0;
    if (local.mutex != nullptr && KvMutexHoldCount(local.mutex, &own) != KV_OK) {
        own = 0;
    }
    if (local.holders > (own != 0 ? 1u : 0u)) {
        return false;
    }
    ops.close(local.channel);
    KvDevDropChannel(local, shared);
    return true;
}

// Under the table lock: the slot that keeps this name, else the first free one (0: none).
uint32_t ChooseSlot(const char* name, uint32_t type, bool* known) {
    uint32_t free = 0;
    for (uint32_t i = 0; i < KV_DEV_SLOTS; ++i) {
        const KvDevShmSlot* s = KvDevGetShmSlot(i);
        if (s->type == type && KvStrICmp(s->path, name) == 0) {
            *known = true;
            return i + 1;
        }
        if (free == 0 && (s->flags & KV_DEV_SLOT_IN_USE) == 0) {
            free = i + 1;
        }
    }
    *known = false;
    return free;
}

uint32_t EnumAll() {
    KvDevProcess& st = KvDevState();
    st.addedCount = 0;
    for (uint32_t bit : KV_DEV_TRANSPORT_BITS) {
        const uint32_t type = 1u << bit;
        if ((st.config.transports & type) == 0) {
            continue;
        }
        KvTransportOps ops;
        const uint32_t rc = KvDevGetTransportOps(type, &ops);
        if (rc != KV_OK) {
            return rc;
        }
        ops.enumerate(KvDevOnFound);
    }
    return KV_OK;
}

}  // namespace

uint32_t KvDevOpenSlot(uint32_t slot, uint32_t variant) {
    KvDevLocal* local = nullptr;
    KvDevShmSlot* shared = nullptr;
    uint32_t rc = KvDevGetSlot(slot, &local, &shared);
    if (rc != KV_OK) {
        return rc;
    }
    KvTransportOps ops;
    rc = KvDevGetTransportOps(shared->type, &ops);
    if (rc != KV_OK) {
        return rc;
    }
    if (local->channel == nullptr) {
        char path[KV_DEV_PATH_MAX];
        KvStrCopy(path, sizeof path, shared->path);
        rc = ops.open(path, variant, &local->channel);
        if (rc != KV_OK) {
            local->channel = nullptr;
            return rc;
        }
        local->variant = variant;
    }
    if (local->mutex == nullptr) {
        char name[64];
        KvDevMutexName(KvDevState().config.productId, slot - 1, name, sizeof name);
        rc = KvMutexCreate(name, &local->mutex);
        if (rc != KV_OK || local->mutex == nullptr) {
            local->mutex = nullptr;
            ops.close(local->channel);
            local->channel = nullptr;
            return rc != KV_OK ? rc : KV_ERR_DEV_NOT_READY;
        }
    }
    return KV_OK;
}

void KvDevDropChannel(KvDevLocal& local, KvDevShmSlot& shared) {
    local.channel = nullptr;
    local.session.flags &= ~KV_DEV_SESSION_ESTABLISHED;
    shared.flags &= ~(KV_DEV_SLOT_IN_USE | KV_DEV_SLOT_PRESENT);
}

uint32_t KvDevOnFound(const char* name, const char* text, uint32_t vidPid, uint32_t type) {
    if (name == nullptr || KvDevCheckVidPid(vidPid, type) != KV_OK) {
        return KV_ERR_DEV_REJECTED;
    }
    KvDevProcess& st = KvDevState();
    CKvDevTableLock lock(st.table);
    if (lock.Result() != KV_OK) {
        return lock.Result();
    }
    for (uint32_t i = 0; i < KV_DEV_SLOTS; ++i) {
        if (KvStrICmp(KvDevGetShmSlot(i)->path, name) == 0 && st.local[i].channel != nullptr) {
            return KV_OK;  // known to this process
        }
    }
    if (KvOsProcRunInActiveSession() == 0) {
        return KV_OK;
    }
    bool known = false;
    const uint32_t slot = ChooseSlot(name, type, &known);
    if (slot == 0) {
        return KV_OK;  // all 32 slots taken: the device is ignored
    }
    KvDevShmSlot* s = KvDevGetShmSlot(slot - 1);
    if (!known) {
        KvStrCopy(s->path, sizeof s->path, name);
        std::memset(s->text, 0, sizeof s->text);
        if (text != nullptr) {
            KvStrCopy(s->text, sizeof s->text, text);
        }
        s->type = type;
        s->vidpid = vidPid;
    }
    s->flags |= KV_DEV_SLOT_IN_USE | KV_DEV_SLOT_PRESENT;
    KvDevLocal& local = st.local[slot - 1];
    local.index = slot;
    if (KvDevOpenSlot(slot, KvDevGetVariant(vidPid)) != KV_OK) {
        s->flags &= ~(KV_DEV_SLOT_IN_USE | KV_DEV_SLOT_PRESENT);
        local.index = 0;
        return KV_OK;
    }
    if (st.addedCount < KV_DEV_SLOTS) {
        st.added[st.addedCount++] = slot;
    }
    return KV_OK;
}

namespace {

uint32_t RefreshBody(uint32_t* removed, uint32_t* removedCount, uint32_t* added,
                     uint32_t* addedCount) {
    KvDevProcess& st = KvDevState();
    if (!st.initialised) {
        return KV_ERR_DEV_NOT_READY;
    }
    CKvDevTableLock lock(st.table);
    if (lock.Result() != KV_OK) {
        return lock.Result();
    }
    uint32_t gone[KV_DEV_SLOTS];
    uint32_t goneCount = 0;
    for (uint32_t i = 0; i < KV_DEV_SLOTS; ++i) {
        KvDevLocal& local = st.local[i];
        if (!IsOpen(local)) {
            continue;
        }
        KvDevShmSlot* s = KvDevGetShmSlot(i);
        KvTransportOps ops;
        const uint32_t rc = KvDevGetTransportOps(s->type, &ops);
        if (rc != KV_OK) {
            return rc;
        }
        if (ops.status(local.channel) != KV_OK && CloseUnderHold(local, *s, ops)) {
            gone[goneCount++] = i + 1;
        }
    }
    uint32_t rc = KvGetReturnCount(gone, goneCount, removed, removedCount, sizeof(uint32_t));
    if (rc != KV_OK) {
        return rc;
    }
    rc = EnumAll();
    if (rc != KV_OK) {
        return rc;
    }
    return KvGetReturnCount(st.added, st.addedCount, added, addedCount, sizeof(uint32_t));
}

}  // namespace

uint32_t KvDevRefresh(uint32_t* removed, uint32_t* removedCount, uint32_t* added,
                      uint32_t* addedCount) {
    return KvDevNoThrow([&] { return RefreshBody(removed, removedCount, added, addedCount); });
}

uint32_t KvDevList(uint32_t mode, uint32_t* slots, uint32_t* count) {
    KvDevProcess& st = KvDevState();
    if (!st.initialised) {
        return KV_ERR_DEV_NOT_READY;
    }
    if (slots == nullptr || count == nullptr) {
        return KV_ERR_DEV_BAD_ARG;
    }
    // Without the table lock, so that a listing never waits on another process: the flags are
    // single words, and one changed meanwhile lists the slot as it was or as it became.
    uint32_t n = 0;
    for (uint32_t i = 0; i < KV_DEV_SLOTS; ++i) {
        if (mode != 1 ||
            ((KvDevGetShmSlot(i)->flags & KV_DEV_SLOT_IN_USE) != 0 && IsOpen(st.local[i]))) {
            slots[n++] = i + 1;
        }
    }
    *count = n;
    return KV_OK;
}

uint32_t KvDevGetState(uint32_t slot, uint32_t* state) {
    KvDevProcess& st = KvDevState();
    if (!st.initialised) {
        return KV_ERR_DEV_NOT_READY;
    }
    if (state == nullptr) {
        return KV_ERR_DEV_BAD_ARG;
    }
    CKvDevTableLock lock(st.table);
    if (lock.Result() != KV_OK) {
        return lock.Result();
    }
    *state = KV_DEV_STATE_ABSENT;
    KvDevLocal* local = nullptr;
    KvDevShmSlot* shared = nullptr;
    KvTransportOps ops;
    if (KvDevGetSlot(slot, &local, &shared) == KV_OK && local->channel != nullptr &&
        KvDevGetTransportOps(shared->type, &ops) == KV_OK && ops.status(local->channel) == KV_OK) {
        *state = KV_DEV_STATE_PRESENT;
    }
    return KV_OK;
}

uint32_t KvDevOpenedSlot(uint32_t slot, KvDevLocal** local, KvDevShmSlot** shared,
                         KvTransportOps* ops) {
    const uint32_t rc = KvDevGetSlot(slot, local, shared);
    if (rc != KV_OK) {
        return rc;
    }
    if ((*local)->channel == nullptr) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    return KvDevGetTransportOps((*shared)->type, ops);
}

uint32_t KvDevAttachment(uint32_t slot, uint32_t* attachment) {
    KvDevLocal* local = nullptr;
    KvDevShmSlot* shared = nullptr;
    KvTransportOps ops;
    if (attachment == nullptr) {
        return KV_ERR_DEV_BAD_ARG;
    }
    const uint32_t rc = KvDevOpenedSlot(slot, &local, &shared, &ops);
    if (rc == KV_OK) {
        *attachment = ops.attachment(local->channel);
    }
    return rc;
}

namespace {

// Closes this process's channel of a slot; `keepInTable` leaves the shared table's flags alone.
uint32_t CloseChannel(uint32_t slot, bool keepInTable) {
    KvDevLocal* local = nullptr;
    KvDevShmSlot* shared = nullptr;
    uint32_t rc = KvDevGetSlot(slot, &local, &shared);
    if (rc != KV_OK) {
        return rc;
    }
    CKvDevTableLock lock(KvDevState().table);
    if (lock.Result() != KV_OK) {
        return lock.Result();
    }
    if (local->channel == nullptr) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    KvTransportOps ops;
    rc = KvDevGetTransportOps(shared->type, &ops);
    if (rc != KV_OK) {
        return rc;
    }
    const uint32_t flags = shared->flags;
    if (!CloseUnderHold(*local, *shared, ops)) {
        return KV_ERR_DEV_BUSY;
    }
    if (keepInTable) {
        shared->flags = flags;
    }
    return KV_OK;
}

}  // namespace

uint32_t KvDevClose(uint32_t slot) {
    return CloseChannel(slot, false);
}

uint32_t KvDevDrop(uint32_t slot) {
    return CloseChannel(slot, true);
}

uint32_t KvDevLimitWaits(uint32_t milliseconds) {
    return KvUsb::KvLinkSetWaitCap(milliseconds);
}

uint32_t KvDevLock(uint32_t slot, int32_t timeoutMs) {
    KvDevLocal* local = nullptr;
    KvDevShmSlot* shared = nullptr;
    const uint32_t rc = KvDevGetSlot(slot, &local, &shared);
    if (rc != KV_OK) {
        return rc;
    }
    if (local->mutex == nullptr) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    uint32_t count = 0;
    if (KvMutexHoldCount(local->mutex, &count) == KV_OK && count != 0) {
        return KvMutexWait(local->mutex, timeoutMs);  // held already: taken again at once
    }
    // A new hold: its wait for the lock and its claim of the interface share the call's bound.
    KvUsb::KvUsbWaitHoldBegin(slot - 1);
    const uint32_t left = KvUsb::KvUsbWaitLeft();
    const int32_t bound = timeoutMs < 0 || static_cast<uint32_t>(timeoutMs) > left
                              ? static_cast<int32_t>(left)
                              : timeoutMs;
    const uint64_t start = KvOsGetTickCount64();
    const uint32_t waited = KvMutexWait(local->mutex, bound);
    KvUsb::KvUsbWaitSpend(static_cast<uint32_t>(KvOsGetTickCount64() - start));
    if (waited != KV_OK) {
        KvUsb::KvUsbWaitHoldEnd(slot - 1);
        return waited;
    }
    static std::atomic<uint64_t> holds{0};
    local->hold = ++holds;
    std::lock_guard<std::mutex> holders(KvDevHolders());
    ++local->holders;
    return KV_OK;
}

uint32_t KvDevHoldSerial(uint32_t slot, uint64_t* hold, uint64_t* transmits) {
    KvDevLocal* local = nullptr;
    KvDevShmSlot* shared = nullptr;
    if (hold == nullptr || transmits == nullptr) {
        return KV_ERR_DEV_BAD_ARG;
    }
    const uint32_t rc = KvDevGetSlot(slot, &local, &shared);
    if (rc != KV_OK) {
        return rc;
    }
    uint32_t count = 0;
    const bool held =
        local->mutex != nullptr && KvMutexHoldCount(local->mutex, &count) == KV_OK && count != 0;
    *hold = held ? local->hold : 0;
    *transmits = __atomic_load_n(&local->transmits, __ATOMIC_ACQUIRE);
    return KV_OK;
}

void KvDevReleaseAtHold(KvDevLocal& local, const KvDevShmSlot& shared, uint32_t holds) {
    uint32_t count = 0;
    KvTransportOps ops;
    if (local.channel != nullptr && local.mutex != nullptr &&
        KvMutexHoldCount(local.mutex, &count) == KV_OK && count == holds &&
        KvDevGetTransportOps(shared.type, &ops) == KV_OK) {
        ops.release(local.channel);
    }
}

uint32_t KvDevUnlock(uint32_t slot) {
    KvDevLocal* local = nullptr;
    KvDevShmSlot* shared = nullptr;
    const uint32_t rc = KvDevGetSlot(slot, &local, &shared);
    if (rc != KV_OK) {
        return rc;
    }
    if (local->mutex == nullptr) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    // The last release of this hold gives the device back before the lock, so that the next
    // holder (maybe another process) finds the interface free to claim; from then on this thread
    // no longer uses the channel.
    KvDevReleaseAtHold(*local, *shared, 1);
    uint32_t count = 0;
    const bool last = KvMutexHoldCount(local->mutex, &count) == KV_OK && count == 1;
    if (last) {
        std::lock_guard<std::mutex> holders(KvDevHolders());
        local->holders -= local->holders != 0 ? 1 : 0;
    }
    const uint32_t released = KvMutexRelease(local->mutex);
    if (last && released == KV_OK) {
        KvUsb::KvUsbWaitHoldEnd(slot - 1);
    }
    return released;
}

std::mutex& KvDevHolders() {
    static std::mutex holders;
    return holders;
}
