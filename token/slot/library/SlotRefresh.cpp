#include <cstring>
#include <utility>

#include "platform/os/KvOs.h"
#include "base/device/KvDevice.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "driver/ctx/table/KvTokFuncList.h"
#include "driver/ops/open/KvTokOpen.h"
#include "slot/library/SlotContexts.h"
#include "slot/library/SlotDeviceSet.h"
#include "slot/library/SlotLibrary.h"
#include "slot/library/SlotOpenBackoff.h"

namespace {

constexpr uint32_t kOpenRetryPauseMs = 200;
constexpr uint32_t kStatusRetryAtOnce = 0x6FFA;
constexpr uint32_t kLanguageDefault = 1;  // English for an index the token does not know
constexpr uint32_t kLanguageLast = 2;
// Busy and resend answers, and a claim of the token's interface by another program, while a
// refresh opens a device: a token that keeps answering busy costs a listing a few seconds per
// command, not the minute an exchange may wait; once such a wait ran out on it, a later listing
// gives it a moment only (SlotOpenBackoff.h).
constexpr uint32_t kOpenBusyLimitMs = 3000;
constexpr uint32_t kOpenBusyRetryMs = 250;
// A token listed unread and read at its first use: a call that meets it still busy answers so
// within the time C_GetTokenInfo may wait for it, not after the minute an exchange may wait.
constexpr uint32_t kFirstUseBusyLimitMs = KV_SLOT_REFRESH_WAIT_MS / 2;

// Transport failures that a second open after a pause may get past; a failed open of the
// device itself (0xE060100A) is not one of them.
bool TransportFailure(uint32_t rc) {
    return rc == KV_ERR_DEV_PIPE || rc == KV_ERR_DEV_GAVE_UP || rc == KV_ERR_DEV_WRITE ||
           rc == KV_ERR_DEV_READ || rc == KV_ERR_DEV_TIMEOUT;
}

// A failure in which a bounded wait ran out: the token's interface claimed by another program,
// or its answers busy beyond the bound.
bool WaitRanOut(uint32_t rc) {
    return rc == KV_ERR_DEV_BUSY || rc == KV_ERR_LINK_BUSY_TIMEOUT;
}

uint32_t OpenToken(SlotDeviceObject& object, uint8_t* head) {
    uint8_t* record = reinterpret_cast<uint8_t*>(&object.open);
    uint32_t rc = SLOT_DRIVER(&object, KvTokOpen, KV_TOK_FN_OPEN, object.slot, head, record);
    if (TransportFailure(rc)) {
        KvOsSleep(kOpenRetryPauseMs);
        rc = SLOT_DRIVER(&object, KvTokOpen, KV_TOK_FN_OPEN, object.slot, head, record);
    } else if (rc != 0 && (rc & 0xFFFF) == kStatusRetryAtOnce) {
        rc = SLOT_DRIVER(&object, KvTokOpen, KV_TOK_FN_OPEN, object.slot, head, record);
    }
    return rc;
}

// Under the slot's lock: the driver table, the open, the cache check, the object stored. What a
// failed open made of the token's context goes with it: the device is tried again at each
// refresh, and every try would otherwise leave its context's mapping behind.
uint32_t OpenLocked(SlotDeviceObject& object) {
    const uint32_t slot = object.slot;
    uint32_t type = 0;
    uint32_t size = sizeof(type);
    uint32_t rc = KvDevGetAttr(slot, KV_DEV_ATTR_VARIANT, &type, &size);
    if (rc != 0) {
        return rc;
    }
    object.tokenType = type;
    object.driver.size = KV_TOK_FN_LIST_SIZE;
    object.driver.version = KV_TOK_FN_LIST_VERSION;
    if ((rc = KvTokGetFuncList(type, &object.driver)) != 0) {
        return rc;
    }
    uint32_t head[KV_TOK_OPEN_HEAD / 4] = {};
    rc = OpenToken(object, reinterpret_cast<uint8_t*>(head));
    if (rc != 0 || head[1] != type) {
        SLOT_DRIVER(&object, KvTokClose, KV_TOK_FN_CLOSE, slot, KV_TOK_CLOSE_GONE);
        return WaitRanOut(rc) ? rc : KV_ERR_SLOT_NOT_SUPPORTED;
    }
    uint32_t bits = 0;
    SLOT_DRIVER(&object, KvTokGetChangeFlags, KV_TOK_FN_GET_CHANGES, slot, 1u, &bits);
    if (bits == KV_SLOT_EVENT_CACHE_RESET) {
        SLOT_DRIVER(&object, KvTokApplyChanges, KV_TOK_FN_APPLY_CHANGES, slot, bits);
    }
    object.tokenType = head[1];
    uint32_t language = kLanguageDefault;
    KvOsGetLanguage(&language);
    SlotDriverCallUnfilled<KV_TOK_FN_SET_LANG_ID>(
        &object, slot, language > kLanguageLast ? kLanguageDefault : language);
    {
        // Stored whole before SlotChangesSeen, which reads it without the device lock, can see it.
        std::lock_guard<std::recursive_mutex> hold(SlotDeviceSetMutex());
        rc = KvDevSetAttr(slot, KV_SLOT_DEVICE_ATTR, &object, sizeof(object));
    }
    if (rc != 0) {
        SLOT_DRIVER(&object, KvTokClose, KV_TOK_FN_CLOSE, slot, KV_TOK_CLOSE_GONE);
        return rc;
    }
    SLOT_DRIVER(&object, KvTokTouch, KV_TOK_FN_TOUCH, slot);
    return 0;
}

// Whether the slot has its device object in this process (a thread read it at its first use).
// Under the device lock.
bool HasObject(uint32_t slot) {
    SlotDeviceObject* object = nullptr;
    uint32_t size = sizeof(object);
    return KvDevGetAttr(slot, KV_SLOT_DEVICE_ATTR, &object, &size) == 0 && size != 0;
}

// Under the slot's lock: reads the token into its device object. A device that does not open as
// a token loses this process's channel (no thread of the process can be in an exchange on it
// now); one whose interface another program keeps claimed keeps its channel, for a later try.
uint32_t ReadDevice(uint32_t slot) {
    if (HasObject(slot)) {
        return 0;
    }
    SlotDeviceObject object{};
    object.slot = slot;
    uint32_t rc = KvListCreate(&object.contexts, SlotHashCtxCopy, SlotHashCtxFree, SlotIdCompare);
    if (rc == 0) {
        rc = OpenLocked(object);
    }
    if (rc != 0) {
        if (object.contexts != nullptr) {
            KvListDestroy(object.contexts);
        }
        if (rc != KV_ERR_DEV_BUSY) {
            KvDevDrop(slot);
        }
    }
    return rc;
}

// How an open of a device the refresh found went: opened; kept by another process of the user
// or claimed by another program; failed. `waitedOut`: a bounded wait ran out in it.
enum class OpenOutcome { kOpened, kKeptElsewhere, kFailed };
struct OpenResult {
    OpenOutcome outcome;
    bool waitedOut;
};

// Opens a device that the refresh found. One that cannot be opened now costs only itself: when
// another process keeps it beyond the refresh's wait it stays listed, unread, and a later refresh
// (or its first use) reads it; one that does not answer as a token should loses this process's
// channel, and a later refresh finds the device and tries again. `waitSpent`: a wait ran out on it
// before, and it is given a moment only.
OpenResult OpenDevice(uint32_t slot, bool waitSpent, SlotEventBatch& events) {
    const uint32_t locked = KvDevLock(slot, waitSpent ? 0 : KV_SLOT_REFRESH_WAIT_MS);
    uint32_t rc = locked;
    if (locked == 0) {
        {
            const KvDevWaitLimit limit(waitSpent ? kOpenBusyRetryMs : kOpenBusyLimitMs);
            rc = ReadDevice(slot);
        }
        KvDevUnlock(slot);
    }
    if (rc == 0) {
        events.Add(slot, KV_SLOT_EVENT_INSERTED);
        return {OpenOutcome::kOpened, false};
    }
    const bool waited = !waitSpent && (locked != 0 ? locked == KV_ERR_TIMEOUT : WaitRanOut(rc));
    const bool elsewhere = locked != 0 || rc == KV_ERR_DEV_BUSY;
    return {elsewhere ? OpenOutcome::kKeptElsewhere : OpenOutcome::kFailed, waited};
}

// Opens a device the refresh found, unless its open failed before and its pause is not over yet
// (SlotOpenBackoff.h). True when the device is left unread: kept elsewhere, tried again at the
// next refresh.
bool LeftUnread(uint32_t slot, SlotEventBatch& events) {
    uint32_t attachment = 0;
    KvDevAttachment(slot, &attachment);
    bool due = false;
    bool waitSpent = false;
    {
        std::lock_guard<std::recursive_mutex> hold(SlotDeviceSetMutex());
        due = SlotBackoff().Due(slot, attachment, KvOsGetTickCount64());
        waitSpent = SlotBackoff().WaitSpent(slot, attachment);
    }
    if (!due) {
        // A thread of this process that holds the slot's lock keeps the channel until a later try.
        return KvDevDrop(slot) == KV_ERR_DEV_BUSY;
    }
    const OpenResult result = OpenDevice(slot, waitSpent, events);
    std::lock_guard<std::recursive_mutex> hold(SlotDeviceSetMutex());
    if (result.outcome == OpenOutcome::kOpened) {
        SlotBackoff().Opened(slot);
    } else if (result.outcome == OpenOutcome::kFailed) {
        SlotBackoff().Failed(slot, attachment, KvOsGetTickCount64(), result.waitedOut);
    } else if (result.waitedOut) {
        SlotBackoff().KeptElsewhere(slot, attachment);
    }
    return result.outcome == OpenOutcome::kKeptElsewhere;
}

// The driver's close for a slot without a device object: the table of the slot's token type,
// or, when the type cannot be read, the tables of both types.
void CloseWithoutObject(uint32_t slot, uint32_t closeMode) {
    uint32_t type = 0;
    uint32_t size = sizeof(type);
    const bool known = KvDevGetAttr(slot, KV_DEV_ATTR_VARIANT, &type, &size) == 0;
    for (uint32_t candidate : {1u, 2u}) {
        if (known && candidate != type) {
            continue;
        }
        SlotDeviceObject object{};
        object.driver.size = KV_TOK_FN_LIST_SIZE;
        object.driver.version = KV_TOK_FN_LIST_VERSION;
        if (KvTokGetFuncList(candidate, &object.driver) == 0) {
            SLOT_DRIVER(&object, KvTokClose, KV_TOK_FN_CLOSE, slot, closeMode);
        }
    }
}

// The slots of a bit set (bit n - 1 for slot n), in order.
template <typename Fn>
void ForEachSlot(uint32_t bits, Fn&& fn) {
    for (uint32_t slot = KV_SLOT_MIN; slot <= KV_SLOT_MAX; ++slot) {
        if ((bits & SlotBit(slot)) != 0) {
            fn(slot);
        }
    }
}

}  // namespace

uint32_t SlotBit(uint32_t slot) {
    return slot >= KV_SLOT_MIN && slot <= KV_SLOT_MAX ? 1u << (slot - 1) : 0;
}

uint32_t SlotCloseDeviceInto(uint32_t slot, uint32_t closeMode, SlotEventBatch* events,
                             int32_t waitMs) {
    const uint32_t locked = KvDevLock(slot, waitMs);
    if (locked == KV_ERR_TIMEOUT) {
        return locked;
    }
    {
        // SlotChangesSeen reads the object and the driver's context without the device lock.
        std::lock_guard<std::recursive_mutex> hold(SlotDeviceSetMutex());
        SlotDeviceObject* object = nullptr;
        if (SlotAcquireDeviceEx(KvSlotId{slot}, 0, &object, 0) == 0) {
            KvListDestroy(object->contexts);
            object->contexts = nullptr;
            SLOT_DRIVER(object, KvTokClose, KV_TOK_FN_CLOSE, slot, closeMode);
            KvDevUnlock(slot);  // the acquisition's hold; the object is gone
        } else {
            CloseWithoutObject(slot, closeMode);
        }
        KvDevSetAttr(slot, KV_DEV_ATTR_BLOB, nullptr, 0);
        KvDevSetAttr(slot, KV_SLOT_DEVICE_ATTR, nullptr, 0);
    }
    if (locked == 0) {
        KvDevUnlock(slot);
    }
    if (events != nullptr) {
        events->Add(slot, KV_SLOT_EVENT_REMOVED);
    }
    return 0;
}

void SlotAbandonDevice(uint32_t slot) {
    std::lock_guard<std::recursive_mutex> hold(SlotDeviceSetMutex());
    SlotDeviceObject* object = nullptr;
    uint32_t size = sizeof(object);
    if (KvDevGetAttr(slot, KV_SLOT_DEVICE_ATTR, &object, &size) == 0 && size != 0 &&
        object != nullptr) {
        KvListDestroy(object->contexts);
        object->contexts = nullptr;
        SLOT_DRIVER(object, KvTokClose, KV_TOK_FN_CLOSE, slot, KV_TOK_CLOSE_ABANDON);
    }
    KvDevSetAttr(slot, KV_DEV_ATTR_BLOB, nullptr, 0);
    KvDevSetAttr(slot, KV_SLOT_DEVICE_ATTR, nullptr, 0);
}

uint32_t SlotCloseDevice(uint32_t slot, uint32_t raiseEvent, uint32_t closeMode) {
    SlotEventBatch events;
    const uint32_t rc = SlotCloseDeviceInto(slot, closeMode, raiseEvent != 0 ? &events : nullptr,
                                            KV_SLOT_REFRESH_WAIT_MS);
    events.Dispatch();
    return rc;
}

uint32_t SlotRefreshDevices(uint32_t* keptElsewhere) {
    *keptElsewhere = 0;
    uint32_t removed[KV_SLOT_MAX];
    uint32_t removedCount = KV_SLOT_MAX;
    uint32_t added[KV_SLOT_MAX];
    uint32_t addedCount = KV_SLOT_MAX;
    uint32_t departed = 0;
    uint32_t unread = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(SlotDeviceSetMutex());
        const uint32_t rc = KvDevRefresh(removed, &removedCount, added, &addedCount);
        // A table that another process keeps locked past the wait: nothing changes this time.
        if (rc != 0) {
            return rc == KV_ERR_TIMEOUT ? 0 : rc;
        }
        departed = std::exchange(SlotPendingCloses(), 0u);
        unread = std::exchange(SlotUnreadDevices(), 0u);
    }
    // Each change is reported to one refresh only, so the devices are closed and opened outside
    // the lock, each under its own device lock and within the refresh's wait: a device another
    // process keeps meanwhile is left to the next refresh, and no listing hangs on it.
    uint32_t gone = 0;
    for (uint32_t i = 0; i < removedCount && i < KV_SLOT_MAX; ++i) {
        gone |= SlotBit(removed[i]);
    }
    departed |= gone;
    // An unread device that left has no channel to read; one that came back while its old self
    // waited to be closed is read once that is done.
    uint32_t toRead = unread & ~gone;
    for (uint32_t i = 0; i < addedCount && i < KV_SLOT_MAX; ++i) {
        toRead |= SlotBit(added[i]);
    }
    SlotEventBatch events;
    uint32_t stillHeld = 0;
    ForEachSlot(departed, [&](uint32_t slot) {
        if (SlotCloseDeviceInto(slot, KV_TOK_CLOSE_GONE, &events, KV_SLOT_REFRESH_WAIT_MS) != 0) {
            stillHeld |= SlotBit(slot);
        }
    });
    uint32_t leftUnread = 0;
    ForEachSlot(toRead, [&](uint32_t slot) {
        // The device came back before its old self could be closed: its new channel waits, unread,
        // until the old self is closed under its lock at a later refresh.
        if ((stillHeld & SlotBit(slot)) != 0 || LeftUnread(slot, events)) {
            leftUnread |= SlotBit(slot);
        }
    });
    {
        std::lock_guard<std::recursive_mutex> hold(SlotDeviceSetMutex());
        SlotPendingCloses() |= stillHeld;
        SlotUnreadDevices() |= leftUnread;
    }
    *keptElsewhere = leftUnread;
    events.Dispatch();
    return 0;
}

uint32_t SlotReadUnread(uint32_t slot) {
    {
        std::lock_guard<std::recursive_mutex> hold(SlotDeviceSetMutex());
        if ((SlotUnreadDevices() & SlotBit(slot)) == 0 ||
            (SlotPendingCloses() & SlotBit(slot)) != 0) {
            return KV_ERR_SLOT_NO_DEVICE;
        }
    }
    uint32_t rc = 0;
    {
        const KvDevWaitLimit limit(kFirstUseBusyLimitMs);
        rc = ReadDevice(slot);
    }
    std::lock_guard<std::recursive_mutex> hold(SlotDeviceSetMutex());
    if (rc != KV_ERR_DEV_BUSY) {
        SlotUnreadDevices() &= ~SlotBit(slot);
    }
    if (rc == 0) {
        SlotBackoff().Opened(slot);
    }
    return rc;
}

uint32_t SlotList(uint32_t mode, uint32_t* ids, uint32_t* count) {
    if (ids == nullptr || count == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    *count = 0;
    uint32_t keptElsewhere = 0;
    uint32_t rc = SlotRefreshDevices(&keptElsewhere);
    if (rc != 0) {
        return rc;
    }
    // A token in use elsewhere is still there: a listing that must not leave it out says busy.
    if (mode == KV_SLOT_LIST_OPEN_OR_BUSY && keptElsewhere != 0) {
        return KV_ERR_DEV_BUSY;
    }
    uint32_t local[KV_SLOT_MAX] = {};
    uint32_t n = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(SlotDeviceSetMutex());
        rc = KvDevList(mode == KV_SLOT_LIST_OPEN_OR_BUSY ? KV_SLOT_LIST_OPEN : mode, local, &n);
    }
    if (rc != 0) {
        return rc;
    }
    n = n > KV_SLOT_MAX ? KV_SLOT_MAX : n;
    std::memcpy(ids, local, n * sizeof(uint32_t));
    *count = n;
    return 0;
}
