// Containers of an application: find, create, delete and list.

#include "base/KvHooks.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "slot/store/SlotStore.h"
#include "slot/store/SlotStoreArgs.h"

using namespace slot_store;

namespace {

constexpr uint32_t kCntNameListRoom = 33281;

// One side (exchange 0x01, signing 0x02) with what to clear on it, or a key object of a side.
bool DeleteFlagsOk(uint32_t flags) {
    // The four pairs named here pass whatever KV_TOK_DEL_ALL contains; other values are left to
    // the mask test.
    switch (flags) {
        case KV_TOK_DEL_PUB_OBJ | KV_TOK_DEL_EXCH:
        case KV_TOK_DEL_PUB_OBJ | KV_TOK_DEL_SIGN:
        case KV_TOK_DEL_PRIV_OBJ | KV_TOK_DEL_EXCH:
        case KV_TOK_DEL_PRIV_OBJ | KV_TOK_DEL_SIGN:
            return true;
        default:
            // Accepts a combination made up wholly of bits in KV_TOK_DEL_ALL. Zero is refused
            // because it names nothing to delete, and one bit outside the mask refuses the whole
            // value.
            return flags != 0 && (flags & ~KV_TOK_DEL_ALL) == 0;
    }
}

// Clears the caller's handle before anything else, so that every failure leaves 0 there.
uint32_t BeginByName(SlotDeviceLease& device, KvAppHandle app, const char* name,
                     uint32_t* cntHandle) {
    // A null pointer is skipped here and reported by Begin below, which also receives the result
    // of the name check.
    if (cntHandle != nullptr) {
        *cntHandle = 0;
    }
    return Begin(device, KvSlotOf(app), NameOk(name, kCntNameMax) && cntHandle != nullptr);
}

}  // namespace

uint32_t SlotCntFind(uint32_t appHandle, const char* name, uint32_t* cntHandle) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    uint32_t rc = BeginByName(device, app, name, cntHandle);
    if (rc != 0) {
        return rc;
    }
    // The driver's id goes into a local first, so *cntHandle keeps the 0 from BeginByName when the
    // search fails.
    uint32_t id = 0;
    rc = SLOT_DRIVER(device.get(), KvTokCntFind, KV_TOK_FN_CNT_FIND, KvRaw(KvSlotOf(app)),
                     KvAppPartOf(app), name, &id);
    if (rc == 0) {
        *cntHandle = KvRaw(KvCntHandleOf(app, id));
    }
    return rc;
}

uint32_t SlotCntCreate(uint32_t appHandle, const char* name, uint32_t* cntHandle) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    uint32_t rc = BeginByName(device, app, name, cntHandle);
    if (rc != 0) {
        return rc;
    }
    // The hook sees the name before the driver does, and an error from it means that no container
    // is created.
    if (KvSlotHooks.slots.beforeCntCreate != nullptr &&
        (rc = KvSlotHooks.slots.beforeCntCreate(appHandle, name)) != 0) {
        return rc;
    }
    uint32_t id = 0;
    rc = SLOT_DRIVER(device.get(), KvTokCntCreate, KV_TOK_FN_CNT_CREATE, KvRaw(KvSlotOf(app)),
                     KvAppPartOf(app), name, &id);
    if (rc != 0) {
        return rc;
    }
    *cntHandle = KvRaw(KvCntHandleOf(app, id));
    // The handle is stored before this hook because the hook receives it. The container exists by
    // now, and the hook's result becomes the result of the call.
    if (KvSlotHooks.slots.afterCntCreate != nullptr) {
        return KvSlotHooks.slots.afterCntCreate(appHandle, name, *cntHandle);
    }
    return KV_OK;
}

uint32_t SlotCntDelete(uint32_t cntHandle, uint32_t flags) {
    const KvCntHandle cnt{cntHandle};
    SlotDeviceLease device;
    // The flags are checked before the hook and the driver see them, so beforeCntDelete can count
    // on a combination that DeleteFlagsOk accepts.
    uint32_t rc = Begin(device, KvSlotOf(cnt), DeleteFlagsOk(flags));
    if (rc != 0) {
        return rc;
    }
    if (KvSlotHooks.slots.beforeCntDelete != nullptr &&
        (rc = KvSlotHooks.slots.beforeCntDelete(cntHandle, flags)) != 0) {
        return rc;
    }
    return SLOT_DRIVER(device.get(), KvTokCntDelete, KV_TOK_FN_CNT_DELETE, KvRaw(KvSlotOf(cnt)),
                       KvAppPartOf(cnt), KvCntPartOf(cnt), flags);
}

uint32_t SlotCntList(uint32_t appHandle, uint32_t* handles, uint32_t* count) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOf(app), count != nullptr);
    if (rc != 0) {
        return rc;
    }
    // The driver lists bare ids, which mean something only within their application. The lambda
    // turns them into full handles before ReturnIdList gets them, so the caller can pass each one
    // to the other container calls.
    auto fetch = [&](uint32_t* ids, uint32_t* n) {
        const uint32_t r = SLOT_DRIVER(device.get(), KvTokCntList, KV_TOK_FN_CNT_LIST,
                                       KvRaw(KvSlotOf(app)), KvAppPartOf(app), ids, n);
        // The loop does nothing after a driver error. It stops at kIdListMax even if the driver
        // reports a larger count, so it does not run past that many entries.
        for (uint32_t i = 0; r == 0 && i < *n && i < kIdListMax; ++i) {
            ids[i] = KvRaw(KvCntHandleOf(app, ids[i]));
        }
        return r;
    };
    return ReturnIdList(fetch, handles, count);
}

uint32_t SlotCntListName(uint32_t appHandle, char* names, uint32_t* length) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOf(app), length != nullptr);
    if (rc != 0) {
        return rc;
    }
    // The names come as one list for the whole application. Only `length` was required above; a
    // null `names` is left to ReturnNameList.
    auto fetch = [&](uint8_t* list, uint32_t* n) {
        return SLOT_DRIVER(device.get(), KvTokCntListName, KV_TOK_FN_CNT_LIST_NAME,
                           KvRaw(KvSlotOf(app)), KvAppPartOf(app), list, n);
    };
    return ReturnNameList(kCntNameListRoom, fetch, names, length, true);
}
