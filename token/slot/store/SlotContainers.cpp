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
    switch (flags) {
        case KV_TOK_DEL_PUB_OBJ | KV_TOK_DEL_EXCH:
        case KV_TOK_DEL_PUB_OBJ | KV_TOK_DEL_SIGN:
        case KV_TOK_DEL_PRIV_OBJ | KV_TOK_DEL_EXCH:
        case KV_TOK_DEL_PRIV_OBJ | KV_TOK_DEL_SIGN:
            return true;
        default:
            return flags != 0 && (flags & ~KV_TOK_DEL_ALL) == 0;
    }
}

// Clears the caller's handle before anything else, so that every failure leaves 0 there.
uint32_t BeginByName(SlotDeviceLease& device, uint32_t appHandle, const char* name,
                     uint32_t* cntHandle) {
    if (cntHandle != nullptr) {
        *cntHandle = 0;
    }
    return Begin(device, KvSlotOfHandle(appHandle),
                 NameOk(name, kCntNameMax) && cntHandle != nullptr);
}

}  // namespace

uint32_t SlotCntFind(uint32_t appHandle, const char* name, uint32_t* cntHandle) {
    SlotDeviceLease device;
    uint32_t rc = BeginByName(device, appHandle, name, cntHandle);
    if (rc != 0) {
        return rc;
    }
    uint32_t id = 0;
    rc = SLOT_DRIVER(device.get(), KvTokCntFind, KV_TOK_FN_CNT_FIND, SlotOf(appHandle),
                     AppOf(appHandle), name, &id);
    if (rc == 0) {
        *cntHandle = CntHandle(id, appHandle);
    }
    return rc;
}

uint32_t SlotCntCreate(uint32_t appHandle, const char* name, uint32_t* cntHandle) {
    SlotDeviceLease device;
    uint32_t rc = BeginByName(device, appHandle, name, cntHandle);
    if (rc != 0) {
        return rc;
    }
    if (KvSlotHooks.slots.beforeCntCreate != nullptr &&
        (rc = KvSlotHooks.slots.beforeCntCreate(appHandle, name)) != 0) {
        return rc;
    }
    uint32_t id = 0;
    rc = SLOT_DRIVER(device.get(), KvTokCntCreate, KV_TOK_FN_CNT_CREATE, SlotOf(appHandle),
                     AppOf(appHandle), name, &id);
    if (rc != 0) {
        return rc;
    }
    *cntHandle = CntHandle(id, appHandle);
    if (KvSlotHooks.slots.afterCntCreate != nullptr) {
        return KvSlotHooks.slots.afterCntCreate(appHandle, name, *cntHandle);
    }
    return KV_OK;
}

uint32_t SlotCntDelete(uint32_t cntHandle, uint32_t flags) {
    SlotDeviceLease device;
    uint32_t rc = Begin(device, KvSlotOfHandle(cntHandle), DeleteFlagsOk(flags));
    if (rc != 0) {
        return rc;
    }
    if (KvSlotHooks.slots.beforeCntDelete != nullptr &&
        (rc = KvSlotHooks.slots.beforeCntDelete(cntHandle, flags)) != 0) {
        return rc;
    }
    return SLOT_DRIVER(device.get(), KvTokCntDelete, KV_TOK_FN_CNT_DELETE, SlotOf(cntHandle),
                       AppOf(cntHandle), CntOf(cntHandle), flags);
}

uint32_t SlotCntList(uint32_t appHandle, uint32_t* handles, uint32_t* count) {
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOfHandle(appHandle), count != nullptr);
    if (rc != 0) {
        return rc;
    }
    auto fetch = [&](uint32_t* ids, uint32_t* n) {
        const uint32_t r = SLOT_DRIVER(device.get(), KvTokCntList, KV_TOK_FN_CNT_LIST,
                                       SlotOf(appHandle), AppOf(appHandle), ids, n);
        for (uint32_t i = 0; r == 0 && i < *n && i < kIdListMax; ++i) {
            ids[i] = CntHandle(ids[i], appHandle);
        }
        return r;
    };
    return ReturnIdList(fetch, handles, count);
}

uint32_t SlotCntListName(uint32_t appHandle, char* names, uint32_t* length) {
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOfHandle(appHandle), length != nullptr);
    if (rc != 0) {
        return rc;
    }
    auto fetch = [&](uint8_t* list, uint32_t* n) {
        return SLOT_DRIVER(device.get(), KvTokCntListName, KV_TOK_FN_CNT_LIST_NAME,
                           SlotOf(appHandle), AppOf(appHandle), list, n);
    };
    return ReturnNameList(kCntNameListRoom, fetch, names, length, true);
}
