/*
 * Checks and converts arguments before the application, PIN and file calls pass them to the slot
 * layer.
 */
#include "slot/skf/app/SkfAppRules.h"

#include <cstring>

#include "slot/pin/SlotPin.h"

bool SkfSlotPinType(ULONG skfType, uint32_t* slotType) {
    if (skfType == ADMIN_TYPE) {
        *slotType = KV_SLOT_PIN_ADMIN;
        return true;
    }
    if (skfType == USER_TYPE) {
        *slotType = KV_SLOT_PIN_USER;
        return true;
    }
    return false;
}

bool SkfRightsValid(ULONG rights) {
    // Values are compared whole, so administrator and user rights combined are refused.
    return rights == SECURE_NEVER_ACCOUNT || rights == SECURE_ADM_ACCOUNT ||
           rights == SECURE_USER_ACCOUNT || rights == SECURE_ANYONE_ACCOUNT;
}

bool SkfFileNameValid(const char* name) {
    // The scan stops at 33 bytes: a 32-byte name passes, a longer one fails, an empty one passes.
    return name != nullptr && strnlen(name, MAX_FILE_NAME_SIZE + 1) <= MAX_FILE_NAME_SIZE;
}

uint32_t SkfPinLength(const char* pin) {
    return pin == nullptr ? 0 : static_cast<uint32_t>(std::strlen(pin));
}
