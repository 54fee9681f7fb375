#include <cstring>

#include "KvDevice.h"
#include "KvOs.h"
#include "KvTokFuncList.h"
#include "KvTokOpen.h"
#include "SlotContexts.h"
#include "SlotDeviceSet.h"
#include "SlotLibrary.h"

namespace {

constexpr uint32_t kOpenRetryPauseMs = 200;
constexpr uint32_t kStatusRetryAtOnce = 0x6FFA;
constexpr uint32_t kLanguageDefault = 1;  // English for an index the token does not know
constexpr uint32_t kLanguageLast = 2;
using SetLangIdFn = uint32_t(uint32_t slot, uint32_t languageId);

// Transport failures that a second open after a pause may get past; a failed open of the
// device itself (0xE060100A) is not one of them.
bool TransportFailure(uint32_t rc) {
    return rc == KV_ERR_DEV_PIPE || rc == KV_ERR_DEV_GAVE_UP || rc == KV_ERR_DEV_WRITE ||
           rc == KV_ERR_DEV_READ || rc == KV_ERR_DEV_TIMEOUT;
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

// Under the slot's lock: the driver table, the open, the cache check, the object stored.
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
    if (OpenToken(object, reinterpret_cast<uint8_t*>(head)) != 0 || head[1] != type) {
        return KV_ERR_SLOT_NOT_SUPPORTED;
    }
    uint32_t bits = 0;
    SLOT_DRIVER(&object, KvTokGetChangeFlags, KV_TOK_FN_GET_CHANGES, slot, 1u, &bits);
    if (bits == KV_SLOT_EVENT_CACHE_RESET) {
        SLOT_DRIVER(&object, KvTokApplyChanges, KV_TOK_FN_APPLY_CHANGES, slot, bits);
    }
    object.tokenType = head[1];
    uint32_t language = kLanguageDefault;
    KvOsGetLanguage(&language);
    SlotDriverCall<SetLangIdFn>(&object, KV_TOK_FN_SET_LANG_ID, slot,
                                language > kLanguageLast ? kLanguageDefault : language);
    if ((rc = KvDevSetAttr(slot, KV_SLOT_DEVICE_ATTR, &object, sizeof(object))) != 0) {
        return rc;
    }
    SLOT_DRIVER(&object, KvTokTouch, KV_TOK_FN_TOUCH, slot);
    return 0;
}

uint32_t OpenDevice(uint32_t slot, SlotEventBatch& events) {
    SlotDeviceObject object{};
    object.slot = slot;
    uint32_t rc = KvListCreate(&object.contexts, SlotHashCtxCopy, SlotHashCtxFree, SlotIdCompare);
    if (rc == 0) {
        if ((rc = static_cast<uint32_t>(KvDevLock(slot, -1))) == 0) {
            rc = OpenLocked(object);
            KvDevUnlock(slot);
        }
    }
    if (rc != 0) {
        // The device stays closed until a later refresh finds it again.
        if (object.contexts != nullptr) {
            KvListDestroy(object.contexts);
        }
        KvDevClose(slot);
        return rc;
    }
    events.Add(slot, KV_SLOT_EVENT_INSERTED);
    return 0;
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

}  // namespace

uint32_t SlotCloseDeviceInto(uint32_t slot, uint32_t closeMode, SlotEventBatch* events) {
    SlotDeviceObject* object = nullptr;
    if (SlotAcquireDeviceEx(slot, 0, &object, KV_SLOT_WAIT_INFINITE) == 0) {
        KvListDestroy(object->contexts);
        object->contexts = nullptr;
        SLOT_DRIVER(object, KvTokClose, KV_TOK_FN_CLOSE, slot, closeMode);
    } else {
        KvDevLock(slot, -1);
        CloseWithoutObject(slot, closeMode);
    }
    KvDevSetAttr(slot, KV_DEV_ATTR_BLOB, nullptr, 0);
    KvDevSetAttr(slot, KV_SLOT_DEVICE_ATTR, nullptr, 0);
    KvDevUnlock(slot);
    if (events != nullptr) {
        events->Add(slot, KV_SLOT_EVENT_REMOVED);
    }
    return 0;
}

uint32_t SlotCloseDevice(uint32_t slot, uint32_t raiseEvent, uint32_t closeMode) {
    SlotEventBatch events;
    SlotCloseDeviceInto(slot, closeMode, raiseEvent != 0 ? &events : nullptr);
    events.Dispatch();
    return 0;
}

uint32_t SlotRefreshDevices() {
    uint32_t removed[KV_SLOT_MAX];
    uint32_t removedCount = KV_SLOT_MAX;
    uint32_t added[KV_SLOT_MAX];
    uint32_t addedCount = KV_SLOT_MAX;
    {
        std::lock_guard<std::recursive_mutex> hold(SlotDeviceSetMutex());
        const uint32_t rc = KvDevRefresh(removed, &removedCount, added, &addedCount);
        if (rc != 0) {
            return rc;
        }
    }
    // Each change is reported to one refresh only, so the devices are closed and opened outside
    // the lock, each under its own device lock: a refresh that waits for a device another
    // process holds keeps no other listing of this process waiting.
    SlotEventBatch events;
    for (uint32_t i = 0; i < removedCount && i < KV_SLOT_MAX; ++i) {
        SlotCloseDeviceInto(removed[i], 1, &events);
    }
    uint32_t rc = 0;
    for (uint32_t i = 0; i < addedCount && i < KV_SLOT_MAX; ++i) {
        rc = OpenDevice(added[i], events);
    }
    events.Dispatch();
    return rc;
}

uint32_t SlotList(uint32_t mode, uint32_t* ids, uint32_t* count) {
    if (ids == nullptr || count == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    *count = 0;
    uint32_t rc = SlotRefreshDevices();
    if (rc != 0) {
        return rc;
    }
    uint32_t local[KV_SLOT_MAX] = {};
    uint32_t n = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(SlotDeviceSetMutex());
        rc = KvDevList(mode, local, &n);
    }
    if (rc != 0) {
        return rc;
    }
    n = n > KV_SLOT_MAX ? KV_SLOT_MAX : n;
    std::memcpy(ids, local, n * sizeof(uint32_t));
    *count = n;
    return 0;
}
