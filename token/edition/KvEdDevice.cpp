// Edition filler over the device layer: the slot layer's object of a slot (the plain transmit
// of the token driver's hooked commands lives in the device layer itself).

#include "base/device/KvDevice.h"
#include "edition/KvEditionHooks.h"
#include "slot/library/SlotDevice.h"

uint32_t KvEdGetSlotObject(uint32_t slot, SlotDeviceObject** object) {
    if (object == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *object = nullptr;
    uint32_t size = sizeof *object;
    return KvDevGetAttr(slot, KV_SLOT_DEVICE_ATTR, object, &size);
}
