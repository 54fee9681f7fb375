/*
 * Judges the device before the arguments, so a call with both an empty slot and a bad argument
 * reports the slot. A refusal after that point leaves the device in the caller's lease.
 */
#include "slot/store/SlotStoreArgs.h"

#include <cstring>

#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/store/SlotStore.h"

namespace slot_store {

bool NameOk(const char* name, uint32_t max) {
    if (name == nullptr) {
        return false;
    }
    // One character more than allowed is looked at to tell a full name from a longer one: with max
    // 32, a result of 33 is refused.
    const size_t length = strnlen(name, max + 1);
    return length >= 1 && length <= max;
}

uint32_t Begin(SlotDeviceLease& device, KvSlotId slot, bool argumentsOk) {
    const uint32_t rc = device.Acquire(slot);
    if (rc != 0) {
        return rc;
    }
    return argumentsOk ? KV_OK : KV_ERR_SLOT_BAD_ARG;
}

uint32_t BeginObjectStore(SlotDeviceLease& device, KvSlotId slot, bool argumentsOk) {
    const uint32_t rc = device.Acquire(slot);
    if (rc != 0) {
        return rc;
    }
    // The type is known only once the device is held, and a wrong type is reported ahead of a bad
    // argument.
    if (device->tokenType != KV_SLOT_TOKEN_TYPE_OBJECTS) {
        return KV_ERR_SLOT_NOT_SUPPORTED;
    }
    return argumentsOk ? KV_OK : KV_ERR_SLOT_BAD_ARG;
}

}  // namespace slot_store

const SlotCntSideInfo* SlotCntInfoSide(const SlotCntInfo& info, uint32_t keySpec) {
    if (keySpec == KV_SLOT_KEY_SIGNING) {
        return &info.sign;
    }
    return keySpec == KV_SLOT_KEY_EXCHANGE ? &info.exch : nullptr;
}
