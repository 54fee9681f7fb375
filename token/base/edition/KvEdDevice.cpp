// Edition fillers over the device layer: the plain transmit of the token driver's hooked
// commands, and the slot layer's object of a slot.

#include "KvDevice.h"
#include "KvEditionHooks.h"
#include "SlotDevice.h"

namespace {

constexpr uint32_t kPlainMode = 0;

}  // namespace

uint32_t KvEdRawTransmit(uint32_t device, const uint8_t* command, uint32_t length, uint8_t* answer,
                         uint32_t* answerLen) {
    return KvDevTransmit(device, kPlainMode, command, length, answer, answerLen);
}

uint32_t KvEdGetSlotObject(uint32_t slot, SlotDeviceObject** object) {
    if (object == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *object = nullptr;
    uint32_t size = sizeof *object;
    return KvDevGetAttr(slot, KV_SLOT_DEVICE_ATTR, object, &size);
}
