// The slot client stubs of this group: each reaches its slot function through the
// process's loaded table.

#include "SlotClient.h"
#include "SlotDialogs.h"

uint32_t SlotCall_UiGetPin(uint32_t handle, uint32_t type, uint32_t mode, uint8_t* pin,
                           uint32_t* length) {
    return SLOT_CALL(UiGetPin, handle, type, mode, pin, length);
}

uint32_t SlotCall_UiVerifyPin(uint32_t handle, uint32_t type, const SlotUiVerifyOptions* options) {
    return SLOT_CALL(UiVerifyPin, handle, type, options);
}

uint32_t SlotCall_UiVerifyPinDefault(uint32_t handle, uint32_t type, uint32_t value) {
    const SlotUiVerifyOptions options{0, value};
    return SLOT_CALL(UiVerifyPin, handle, type, &options);
}

uint32_t SlotCall_UiChangePin(uint32_t handle, uint32_t type) {
    return SLOT_CALL(UiChangePin, handle, type);
}

uint32_t SlotCall_UiChangeLabel(uint32_t slot) {
    return SLOT_CALL(UiChangeLabel, slot);
}

uint32_t SlotCall_UiPrompt(uint32_t code, uint32_t value, const void* params,
                           uint32_t paramsLength) {
    return SLOT_CALL(UiPrompt, code, value, params, paramsLength);
}

uint32_t SlotCall_UiSelToken(uint32_t* slot) {
    return SLOT_CALL(UiSelToken, slot);
}

uint32_t SlotCall_UiSetLang(uint32_t langId) {
    return SLOT_CALL(UiSetLang, langId);
}

uint32_t SlotCall_UiUnblockPin(uint32_t handle) {
    return SLOT_CALL(UiUnblockPin, handle);
}

uint32_t SlotCall_UiGetRemoteUnblockPin(uint32_t handle, uint8_t* pin, uint32_t* length,
                                        uint8_t* data, uint32_t* dataLength) {
    return SLOT_CALL(UiGetRemoteUnblockPin, handle, pin, length, data, dataLength);
}
