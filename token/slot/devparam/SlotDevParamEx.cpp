// Extended parameters by id: reading the token's parameter block and what a hash context is
// about to sign, and setting the driver's extended-command mode, the device's E0 item, a
// fingerprint login and the forgetting of logged-in state and cached PINs.

#include <cstring>

#include "platform/base/KvMem.h"
#include "driver/ctx/pincache/KvTokPinCache.h"
#include "driver/ops/admin/KvTokAdmin.h"
#include "driver/ops/finger/KvTokFinger.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/devparam/SlotDevWork.h"
#include "slot/hash/SlotHash.h"
#include "slot/pin/SlotPin.h"
#include "slot/pin/SlotPinSteps.h"

using namespace slotdev;

namespace {

// Routes an extended parameter id to the code that serves it. SlotSetParamEx just switches on the
// id and leaves the device lease, the argument checks and the driver call to the function it
// picks, while SlotGetParamEx takes the lease itself and answers its two ids in place. Each lease
// is scoped to its function, so early returns need no release of their own. The helpers for the
// command mode and the E0 item also refuse tokens that are not of the object type.
constexpr uint32_t kFingerCredentialMax = 64;
constexpr uint32_t kProfileStore = 0;

uint32_t NeedsObjectToken(const SlotDeviceObject* device) {
    return device->tokenType == KV_SLOT_TOKEN_TYPE_OBJECTS ? 0 : KV_ERR_SLOT_NOT_SUPPORTED;
}

uint32_t SetExtCmdMode(uint32_t slot, const uint8_t* data, uint32_t length) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (data == nullptr || length < sizeof(uint32_t)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // The token type is read from the leased device object, so this test cannot move ahead of
    // Acquire.
    uint32_t rc = NeedsObjectToken(device);
    if (rc != 0) {
        return rc;
    }
    uint32_t mode = 0;
    // Copied bytewise because data need not be aligned for a uint32_t. With a length of 8, the
    // last four bytes are ignored.
    std::memcpy(&mode, data, sizeof mode);
    return SLOT_DRIVER(device, KvTokSetExtCmdMode, KV_TOK_FN_SET_EXT_CMD_MODE, slot, mode);
}

uint32_t ClearE0(uint32_t slot) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    const uint32_t rc = NeedsObjectToken(device);
    return rc != 0 ? rc : SLOT_DRIVER(device, KvTokClearE0Param, KV_TOK_FN_CLEAR_E0, slot);
}

uint32_t WriteE0(uint32_t slot, const uint8_t* data, uint32_t length) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (data == nullptr || length == 0) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    const uint32_t rc = NeedsObjectToken(device);
    return rc != 0 ? rc
                   : SLOT_DRIVER(device, KvTokSetE0Param, KV_TOK_FN_SET_E0, slot, data, length);
}

uint32_t ResetLogin(uint32_t handle) {
    // A handle of 0x0203 gives slot 3 and application 2.
    const uint32_t slot = SlotOf(handle);
    const uint32_t app = AppOf(handle);
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}, /*checkChanges=*/0); rc != 0) {
        return rc;
    }
    const uint32_t rc = SLOT_DRIVER(lease.get(), KvTokCachePinReset, KV_TOK_FN_CACHE_PIN_RESET,
                                    slot, app, KV_TOK_ITEM_USER_PIN);
    // The fingerprint item is reset only after the PIN item succeeded; an error from the first
    // call leaves it untouched.
    return rc != 0 ? rc
                   : SLOT_DRIVER(lease.get(), KvTokCachePinReset, KV_TOK_FN_CACHE_PIN_RESET, slot,
                                 app, KV_TOK_ITEM_USER_FP);
}

uint32_t FingerLogin(uint32_t handle, uint32_t value) {
    // The top byte is the finger type and the low 24 bits are the index: 0x02000005 splits into
    // type 2 and index 5.
    const uint32_t type = value >> 24;
    const uint32_t index = value & 0xFFFFFF;
    if (type != KV_SLOT_FP_USER && type != KV_SLOT_FP_ADMIN) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    const uint32_t slot = SlotOf(handle);
    const uint32_t app = AppOf(handle);
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    uint8_t credential[kFingerCredentialMax] = {};
    uint32_t n = sizeof credential;
    uint32_t rc = SLOT_DRIVER(device, KvTokFpVerify, KV_TOK_FN_FP_VERIFY, slot, app, type, index,
                              credential, &n);
    // A wrong or blocked user finger drops the cached fingerprint credentials; the call names the
    // slot but no application. Its result is ignored so that rc still tells the caller the tries
    // left.
    if (type == KV_SLOT_FP_USER && IsWrongPin(rc)) {
        (void)SLOT_DRIVER(device, KvTokCachePinClrAll, KV_TOK_FN_CACHE_PIN_CLR_ALL, slot,
                          KV_TOK_ITEM_USER_FP, kProfileStore);
    } else if (rc == 0 && type == KV_SLOT_FP_USER && n != 0) {
        // The length is capped at the buffer: if the driver reports 80, the cache is still given
        // 64. rc now carries the store's result, so a finger that verified returns an error when
        // caching fails.
        rc = SlotPinCacheStore(device, app, KV_SLOT_CACHE_USER_FP, credential,
                               n < sizeof credential ? n : sizeof credential);
    }
    // No branch returns between the driver call and this line, so the credential is wiped after
    // failures too.
    KvMemSafeClear(credential, sizeof credential);
    return rc;
}

}  // namespace

uint32_t SlotGetParamEx(uint32_t slot, uint32_t id, uint8_t* data, uint32_t* length,
                        uint32_t value) {
    SlotDeviceLease lease;
    // The device is leased before the arguments are checked, so a lease error is reported ahead of
    // a null length.
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (length == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    if (id == KV_SLOT_PARAM_BLOCK) {
        // This refusal leaves *length as it was, so the caller does not learn the needed size from
        // it.
        if (*length < KV_SLOT_PARAM_BLOCK_SIZE) {
            return KV_ERR_SLOT_SMALL_BUFFER;
        }
        return SlotDriverCallUnfilled<KV_TOK_FN_GET_PARAM_BLOCK>(device, slot, data, length);
    }
    if (id == KV_SLOT_PARAM_HASH_DATA) {
        return SlotHashCopyData(device, value, data, length);
    }
    return KV_ERR_SLOT_BAD_ARG;
}

uint32_t SlotSetParamEx(uint32_t handle, uint32_t id, const uint8_t* data, uint32_t length,
                        uint32_t value) {
    switch (id) {
        case KV_SLOT_PARAM_CLEAR_CACHE:
            return SlotCachePinClr(handle);
        case KV_SLOT_PARAM_EXT_CMD_MODE:
            // The mode and E0 ids pass the handle on whole as the slot number, whereas the login
            // ids split it with SlotOf and AppOf.
            return SetExtCmdMode(handle, data, length);
        case KV_SLOT_PARAM_CLEAR_E0:
            return ClearE0(handle);
        case KV_SLOT_PARAM_WRITE_E0:
            return WriteE0(handle, data, length);
        case KV_SLOT_PARAM_RESET_LOGIN:
            return ResetLogin(handle);
        case KV_SLOT_PARAM_FINGER_LOGIN:
            return FingerLogin(handle, value);
        default:
            return KV_ERR_SLOT_BAD_ARG;
    }
}
