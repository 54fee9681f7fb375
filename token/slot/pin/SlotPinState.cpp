// The retry figures of a PIN and logging an application out.

#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ops/pin/KvTokPin.h"
#include "slot/pin/SlotPin.h"
#include "slot/pin/SlotPinSteps.h"

// Reads a PIN's retry figures and logs an application out, each through one driver call made under
// a device lease. The PIN type is checked before the handle is split, because the type decides how
// the handle is read. Figures reach the caller only after the driver succeeds.
uint32_t SlotGetPinInfo(uint32_t h, uint32_t type, uint32_t* maxTries, uint32_t* triesLeft,
                        uint32_t* isDefault) {
    if (type != KV_SLOT_PIN_USER && type != KV_SLOT_PIN_ADMIN && type != KV_SLOT_PIN_DEV_KEY &&
        type != KV_SLOT_PIN_USER_FP && type != KV_SLOT_PIN_ADMIN_FP) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    const SlotPinTarget target = SlotPinTargetOf(h, type);
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(target.slotId()); rc != 0) {
        return rc;
    }
    const SlotDeviceObject* device = lease.get();
    // Gathered locally so that a failed call leaves the caller's outputs untouched.
    uint32_t figures[3] = {};
    const uint32_t rc = SLOT_DRIVER(device, KvTokGetPinInfo, KV_TOK_FN_GET_PIN_INFO, target.slot,
                                    target.app, type, &figures[0], &figures[1], &figures[2]);
    uint32_t* outputs[3] = {maxTries, triesLeft, isDefault};
    for (uint32_t i = 0; i < 3 && rc == 0; ++i) {
        if (outputs[i] != nullptr) {
            *outputs[i] = figures[i];
        }
    }
    return rc;
}

// The user type serves only to split the handle into slot and application; no PIN type goes to the
// driver. Cached PINs are dropped by SlotCachePinClr, which is not called here.
uint32_t SlotClearSecureState(uint32_t h) {
    const SlotPinTarget target = SlotPinTargetOf(h, KV_SLOT_PIN_USER);
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(target.slotId()); rc != 0) {
        return rc;
    }
    const SlotDeviceObject* device = lease.get();
    return SLOT_DRIVER(device, KvTokClearSecureState, KV_TOK_FN_CLEAR_SECURE_STATE, target.slot,
                       target.app);
}
