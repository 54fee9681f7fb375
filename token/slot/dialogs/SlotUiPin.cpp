// PIN dialogs that hand the entered PIN to the caller or to the token: entry of a PIN or of a
// new one, remote unblock data, unblocking with the administrator PIN, and the change through
// the edition's UI hook.

#include <cstring>

#include "base/KvHooks.h"
#include "slot/devparam/SlotDevWork.h"
#include "slot/dialogs/SlotDialogs.h"
#include "slot/dialogs/SlotUiFields.h"
#include "slot/library/SlotLibrary.h"
#include "slot/pin/SlotPin.h"
#include "slot/pin/SlotPinSteps.h"
#include "uiclient/UiRequests.h"

using namespace slotdev;

namespace {

// UI context request kinds.
constexpr uint32_t kKindPinEntry = 1;
constexpr uint32_t kKindNewPin = 2;
constexpr uint32_t kKindUnblock = 7;
constexpr uint32_t kKindRemoteUnblock = 12;
constexpr uint32_t kModeNewPin = 1;

// The field's text, without NUL, when the caller's buffer holds it.
uint32_t CopyPin(const SlotUiPinField& field, uint8_t* pin, uint32_t* length) {
    // The length is bounded by the field's text area, so the copy below cannot read past it.
    const uint32_t n = SlotUiPinLength(field);
    // On a short buffer the needed length is reported and no PIN byte is copied: a 6-character PIN
    // with *length 4 sets *length to 6. The entered PIN is not kept, so calling again opens the
    // dialog again.
    if (*length < n) {
        *length = n;
        return KV_ERR_SLOT_SMALL_BUFFER;
    }
    std::memcpy(pin, field.data(), n);
    *length = n;
    return 0;
}

uint32_t Encode(uint32_t slot, uint32_t type, const SlotUiPinField& field, SlotPinBuffer* out,
                uint32_t* outLength) {
    // The lease covers the encoding alone and ends on return, so SlotUiUnblockPin holds none from
    // here when it goes on to the unblock call.
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    // The type is passed by address, but it is this function's own copy, so a change made there
    // does not reach the caller.
    return SlotPinEncode(device, &type, field.data(), SlotUiPinLength(field), *out, outLength);
}

}  // namespace

uint32_t SlotUiGetPin(uint32_t handle, uint32_t type, uint32_t mode, uint8_t* pin,
                      uint32_t* length) {
    if (pin == nullptr || length == nullptr ||
        (type != KV_SLOT_PIN_USER && type != KV_SLOT_PIN_ADMIN)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    BlkUiContextTag context{};
    // The context kind and the request below must agree, so both are chosen by the same test on
    // mode; any mode other than 1 asks for the existing PIN.
    uint32_t rc = SlotFillUiContext(SlotOf(handle), AppOf(handle),
                                    mode == kModeNewPin ? kKindNewPin : kKindPinEntry, &context);
    if (rc != 0) {
        return rc;
    }
    SlotUiPinField field;
    rc = mode == kModeNewPin ? UiReqGetNewPin(&context, field.data())
                             : UiReqVerifyPin(&context, type, 0, field.data());
    // After a cancelled or failed dialog, pin and *length stay as the caller left them.
    return rc != 0 ? rc : CopyPin(field, pin, length);
}

uint32_t SlotUiGetRemoteUnblockPin(uint32_t handle, uint8_t* pin, uint32_t* length, uint8_t* data,
                                   uint32_t* dataLength) {
    if (pin == nullptr || length == nullptr || data == nullptr || dataLength == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    BlkUiContextTag context{};
    uint32_t rc = SlotFillUiContext(SlotOf(handle), AppOf(handle), kKindRemoteUnblock, &context);
    if (rc != 0) {
        return rc;
    }
    SlotUiPinField field;
    // data and dataLength go straight to the request, so they may already be filled when CopyPin
    // then refuses a short PIN buffer.
    rc = UiReqRemoteUnblock(&context, field.data(), data, dataLength);
    return rc != 0 ? rc : CopyPin(field, pin, length);
}

uint32_t SlotUiUnblockPin(uint32_t handle) {
    BlkUiContextTag context{};
    uint32_t rc = SlotFillUiContext(SlotOf(handle), AppOf(handle), kKindUnblock, &context);
    if (rc != 0) {
        return rc;
    }
    SlotUiPinField admin;
    SlotUiPinField user;
    // One dialog collects both PINs, before any lease is taken, so the device is not held while
    // the user types.
    if ((rc = UiReqUnblockPin(&context, admin.data(), user.data())) != 0) {
        return rc;
    }
    SlotPinBuffer encodedAdmin;
    SlotPinBuffer encodedUser;
    uint32_t adminLength = 0;
    uint32_t userLength = 0;
    rc = Encode(SlotOf(handle), KV_SLOT_PIN_ADMIN, admin, &encodedAdmin, &adminLength);
    // The user PIN is encoded only if the administrator PIN was, and rc keeps the first error.
    if (rc == 0) {
        rc = Encode(SlotOf(handle), KV_SLOT_PIN_USER, user, &encodedUser, &userLength);
    }
    // Both plain PINs are wiped here, whether encoding worked or not, rather than at the end of
    // the scope, so they are gone before the token is asked to unblock.
    KvMemSafeClear(admin.data(), admin.size());
    KvMemSafeClear(user.data(), user.size());
    if (rc != 0) {
        return rc;
    }
    return SlotUnblockPinEx(handle, 0, encodedAdmin.data(), adminLength, encodedUser.data(),
                            userLength);
}

uint32_t SlotUiChangePin(uint32_t handle, uint32_t type) {
    // The hook is read once into a local, so the pointer tested is the pointer called.
    const auto change = KvSlotHooks.slots.uiChangePin;
    if (change == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    const uint32_t rc = change(handle, type);
    // A changed user PIN makes the cached one stale, and a wrong-PIN answer clears the cache for
    // either type. A successful administrator change leaves it alone. The clearing result is
    // dropped so the caller sees the hook's own.
    if ((rc == 0 && type == KV_SLOT_PIN_USER) || IsWrongPin(rc)) {
        (void)SlotCachePinClr(handle);
    }
    return rc;
}
