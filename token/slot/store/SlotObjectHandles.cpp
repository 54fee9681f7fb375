// Object handles of files, the fields of an object handle, and the token's own ids behind a slot
// handle.

#include "driver/ctx/app/KvTokAppEntries.h"
#include "slot/store/SlotStore.h"
#include "slot/store/SlotStoreArgs.h"

using namespace slot_store;

namespace {

// Files form class 9 in the top four bits of an object handle, so file 5 of application 2 is
// 0x90200005.
constexpr uint32_t kClassShift = 28;
constexpr uint32_t kAppShift = 20;  // a file's application number, bits 20-27
constexpr uint32_t kClassFile = 9;
constexpr uint32_t kFileIdMask = 0x0FFFFFFF;
constexpr uint32_t kDataClassPublic = 0;
constexpr uint32_t kDataClassOther = 4;
constexpr uint32_t kPrivateBit = 0x10000;

// The token driver table has no entry for the id asked for.
constexpr uint32_t kErrNoDriverEntry = KV_ERR_INVALID_DATA;

enum : uint32_t { kModeApp = 0, kModeCnt = 1 };
enum : uint32_t { kWhatSlot = 0, kWhatApp = 1, kWhatCnt = 2 };

// Kind and id of an object handle; classes above 7 other than files are refused.
uint32_t ParseObjHandle(uint32_t objHandle, uint32_t* kind, uint32_t* id) {
    const uint32_t objClass = objHandle >> kClassShift;
    if (objClass > 7) {
        if (objClass != kClassFile) {
            return KV_ERR_SLOT_BAD_ARG;
        }
        *kind = KV_SLOT_OBJ_FILE;
        *id = objHandle & kFileIdMask;
        return KV_OK;
    }
    // Bit 16 means private only in classes 0 and 4: 0x40010003 has kind 0x8004, while 0x10010003
    // stays kind 1.
    const bool dataObject = objClass == kDataClassPublic || objClass == kDataClassOther;
    *kind =
        dataObject && (objHandle & kPrivateBit) != 0 ? objClass | KV_SLOT_OBJ_PRIVATE : objClass;
    *id = objHandle;
    return KV_OK;
}

// The container's own id can be asked for only with a container handle (mode 1), since an
// application handle names no container.
bool IdRequestOk(uint32_t mode, uint32_t what) {
    if (mode != kModeApp && mode != kModeCnt) {
        return false;
    }
    return what == kWhatSlot || what == kWhatApp || (what == kWhatCnt && mode == kModeCnt);
}

}  // namespace

// Computes the handle without a driver call, yet still takes the device, so an empty slot or a
// token of another type is refused first.
uint32_t SlotObjectGetHandle(uint32_t appHandle, uint32_t kind, uint32_t id, uint32_t* objHandle) {
    const KvAppHandle app{appHandle};
    // An id reaching into the class bits would make a handle of another class.
    SlotDeviceLease device;
    const uint32_t rc = BeginObjectStore(
        device, KvSlotOf(app),
        objHandle != nullptr && kind == KV_SLOT_OBJ_FILE && (id & ~kFileIdMask) == 0);
    if (rc != 0) {
        return rc;
    }
    *objHandle = kClassFile << kClassShift | KvAppPartOf(app) << kAppShift | id;
    return KV_OK;
}

uint32_t SlotObjectParseHandle(uint32_t slot, uint32_t objHandle, uint32_t* kind, uint32_t* id,
                               uint32_t* handle) {
    SlotDeviceLease device;
    uint32_t rc = BeginObjectStore(device, KvSlotId{slot}, true);
    if (rc != 0) {
        return rc;
    }
    // Parsing goes into locals, so a refused handle leaves the caller's outputs untouched.
    uint32_t objKind = 0;
    uint32_t objId = 0;
    if ((rc = ParseObjHandle(objHandle, &objKind, &objId)) != 0) {
        return rc;
    }
    if (kind != nullptr) {
        *kind = objKind;
    }
    if (id != nullptr) {
        *id = objId;
    }
    // The shift binds before the mask: 0x90200005 >> 20 is 0x902, and & 0xFF leaves application 2.
    // An object handle carries no slot, so the caller's slot completes the application handle;
    // slot 1 gives 0x0201.
    if (handle != nullptr) {
        *handle = KvRaw(KvAppHandleOf(KvSlotId{slot}, objHandle >> kAppShift & 0xFF));
    }
    return KV_OK;
}

uint32_t SlotGetIdViaHandle(uint32_t handle, uint32_t mode, uint32_t what, uint32_t* id) {
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOfHandle(handle), true);
    if (rc != 0) {
        return rc;
    }
    // Checked here and not through Begin, because this function answers bad arguments with
    // KV_ERR_INVALID_PARAM.
    if (id == nullptr || !IdRequestOk(mode, what)) {
        return KV_ERR_INVALID_PARAM;
    }
    // A container handle is reduced to its application first: 0x00030201 becomes 0x0201, from
    // which the slot or application part is taken.
    const KvAppHandle app = mode == kModeCnt ? KvAppOf(KvCntHandle{handle}) : KvAppHandle{handle};
    if (what == kWhatSlot) {
        *id = KvRaw(KvSlotOf(app));
        return KV_OK;
    }
    const EnTokFn entry = what == kWhatApp ? KV_TOK_FN_APP_GET_ID : KV_TOK_FN_CNT_GET_ID;
    // Tested before the call so that an absent entry gives this function's own result code.
    if (device->driver.entries[entry] == nullptr) {
        return kErrNoDriverEntry;
    }
    if (what == kWhatApp) {
        return SLOT_DRIVER(device.get(), KvTokAppGetId, KV_TOK_FN_APP_GET_ID, KvRaw(KvSlotOf(app)),
                           KvAppPartOf(app), id);
    }
    const KvCntHandle cnt{handle};
    return SLOT_DRIVER(device.get(), KvTokCntGetId, KV_TOK_FN_CNT_GET_ID, KvRaw(KvSlotOf(cnt)),
                       KvAppPartOf(cnt), KvCntPartOf(cnt), id);
}
