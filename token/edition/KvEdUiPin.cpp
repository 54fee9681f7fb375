// The edition's PIN dialogs for the slot layer: verification and change of a PIN typed into the
// UI. Every field that held a PIN, typed or encoded, is wiped on every path.

#include "driver/ops/pin/KvTokPin.h"
#include "edition/KvEditionHooks.h"
#include "slot/dialogs/SlotUiFields.h"
#include "slot/library/SlotLibrary.h"
#include "slot/pin/SlotPin.h"
#include "slot/pin/SlotPinSteps.h"
#include "uiclient/UiRequests.h"

namespace {

constexpr uint32_t kKindPinEntry = 1;
constexpr uint32_t kKindChangePin = 5;
// A flag of 2 asks the dialog for its second variant.
constexpr uint32_t kFlagVariant = 2;

// Splits an application handle into the slot and application numbers that the dialog context and
// the PIN change take separately.
struct AppOf {
    uint32_t slot = 0;
    uint32_t app = 0;
    explicit AppOf(uint32_t handle) { KvEdSplitAppHandle(handle, &slot, &app); }
};

// Wipes a caller's UI field when it goes.
struct FieldWiper {
    uint8_t* field;
    ~FieldWiper() {
        if (field != nullptr) {
            KvMemSafeClear(field, KV_UI_PIN_FIELD_SIZE);
        }
    }
};

}  // namespace

uint32_t KvEdUiVerifyPin(uint32_t handle, uint32_t pinType, uint32_t flag) {
    SlotUiPinField field;
    BlkUiContextTag context{};
    const AppOf target(handle);
    uint32_t rc = SlotFillUiContext(target.slot, target.app, kKindPinEntry, &context);
    if (rc != 0) {
        return rc;
    }
    // Only a flag of 2 is passed on as 1; any other value becomes 0.
    rc = UiReqVerifyPin(&context, pinType, flag == kFlagVariant ? 1 : 0, field.data());
    if (rc != 0) {
        return rc;
    }
    // The slot layer gets the whole handle again; the split numbers served only the dialog's
    // context.
    return SlotCall_VerifyPin(handle, pinType, field.data(), SlotUiPinLength(field)).code();
}

uint32_t KvEdUiChangePin(uint32_t handle, uint32_t pinType) {
    SlotUiPinField oldField;
    SlotUiPinField newField;
    BlkUiContextTag context{};
    const AppOf target(handle);
    uint32_t rc = SlotFillUiContext(target.slot, target.app, kKindChangePin, &context);
    if (rc != 0) {
        return rc;
    }
    rc = UiReqChangePin(&context, pinType, oldField.data(), newField.data());
    if (rc != 0) {
        return rc;
    }
    // Encoding, the driver call and the wiping of both fields are left to the shared routine,
    // which also serves callers that already hold filled fields.
    return KvEdChangePinFromUi(target.slot, target.app, pinType, oldField.data(), newField.data());
}

uint32_t KvEdChangePinFromUi(uint32_t slot, uint32_t app, uint32_t pinType, uint8_t* oldField,
                             uint8_t* newField) {
    // Both wipers stand before the null check, so that when one field is null the other is still
    // wiped.
    FieldWiper wipeOld{oldField};
    FieldWiper wipeNew{newField};
    if (oldField == nullptr || newField == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // The lease is held to the end of the function, because both encodings and the driver call use
    // its device.
    SlotDeviceLease device;
    uint32_t rc = device.Acquire(KvSlotId{slot});
    if (rc != 0) {
        return rc;
    }
    const auto length = [](const uint8_t* field) {
        return SlotUiFieldLength(field, KV_UI_PIN_TEXT_SIZE);
    };
    SlotPinBuffer oldPin;
    SlotPinBuffer newPin;
    uint32_t oldLength = 0;
    uint32_t newLength = 0;
    // A local copy, because the encoder takes its address: whatever the first call leaves here is
    // what the second call and the driver get.
    uint32_t type = pinType;
    rc = SlotPinEncode(device.get(), &type, oldField, length(oldField), oldPin, &oldLength);
    if (rc == 0) {
        // The new PIN is encoded only after the old one succeeded, so rc keeps the first failure.
        rc = SlotPinEncode(device.get(), &type, newField, length(newField), newPin, &newLength);
    }
    // The typed PINs are not needed once encoded, so they are cleared before the driver is called,
    // and before rc is tested so that a failed encoding clears them too. The wipers cover the
    // earlier returns.
    KvMemSafeClear(oldField, KV_UI_PIN_FIELD_SIZE);
    KvMemSafeClear(newField, KV_UI_PIN_FIELD_SIZE);
    if (rc != 0) {
        return rc;
    }
    return SLOT_DRIVER(device.get(), KvTokChangePin, KV_TOK_FN_CHANGE_PIN, slot, app, type,
                       oldPin.data(), oldLength, newPin.data(), newLength);
}
