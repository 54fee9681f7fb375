// The dialog stubs' shorthand.

#include "slot/dialogs/SlotDialogs.h"

// Mode 0 lets the policy for operation value decide before a user-PIN dialog.
KvSlotRc SlotCall_UiVerifyPinDefault(uint32_t handle, uint32_t type, uint32_t value) {
    const SlotUiVerifyOptions options{0, value};
    return SlotCall_UiVerifyPin(handle, type, &options);
}
