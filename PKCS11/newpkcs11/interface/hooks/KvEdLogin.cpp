// The login of C_Login: which application a user type means and how its PIN is verified.

#include <cstring>

#include "p11/hooks/KvEdP11Hooks.h"
#include "platform/base/KvMem.h"
#include "p11/types/KvP11Types.h"
#include "base/KvEditionProfile.h"
#include "slot/KvSlotTokenInfo.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/dialogs/SlotDialogs.h"
#include "slot/pin/SlotPin.h"

namespace {

struct UserTypeRow {
    uint32_t userType;
    const char* app;
    uint32_t userFlag;  // 1 user PIN, 0 administrator PIN
};

constexpr UserTypeRow kUserTypes[] = {
    {CKU_SO, "VeltoRsa", 0},         {0x81000001, "VeltoRsa", 0},     {CKU_USER, "VeltoRsa", 1},
    {0x80000001, "VeltoRsa", 1},     {0x80000002, "VeltoStamp", 1},   {0x81000002, "VeltoStamp", 0},
    {0x80000003, "VeltoLicence", 1}, {0x81000003, "VeltoLicence", 0},
};

constexpr uint32_t kStateWordStore = 2;
constexpr uint32_t kUiAskPin = 0;
constexpr uint32_t kUiChangeInitialPin = 2;

}  // namespace

uint32_t KvEdAppIdToName(uint32_t, uint32_t userType, uint32_t* userFlag, char* name,
                         uint32_t* nameLen) {
    if (name != nullptr && nameLen == nullptr)
        return CKR_ARGUMENTS_BAD;
    for (const UserTypeRow& row : kUserTypes) {
        if (row.userType != userType)
            continue;
        if (userFlag != nullptr)
            *userFlag = row.userFlag;
        if (name == nullptr)
            return 0;
        return KvGetReturnString(row.app, static_cast<uint32_t>(strlen(row.app)), name, nameLen);
    }
    return CKR_USER_TYPE_INVALID;
}

uint32_t KvEdLogin(uint32_t slot, uint32_t app, uint32_t userFlag, const uint8_t* pin,
                   uint32_t pinLen) {
    if (userFlag == 0)
        return SlotCall_VerifyPin(app, KV_SLOT_PIN_ADMIN, pin, pinLen).code();
    if (pin != nullptr && pinLen != 0) {
        // An initial PIN is never sent: the user is asked through the dialog to change it.
        if (KvEdIsInitialPin(reinterpret_cast<const char*>(pin), pinLen))
            return SlotCall_UiVerifyPinDefault(app, KV_SLOT_PIN_USER, kUiChangeInitialPin).code();
        return SlotCall_VerifyPin(app, KV_SLOT_PIN_USER, pin, pinLen).code();
    }
    BlkTokenInfoTag info{};
    const uint32_t rv = SlotCall_GetTokenInfo(slot, &info).code();
    if (rv != 0)
        return rv;
    // An empty PIN asks the user only on a token with a protected authentication path.
    if (info.cacheState == kStateWordStore && (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) == 0)
        return CKR_PIN_INVALID;
    return SlotCall_UiVerifyPinDefault(app, KV_SLOT_PIN_USER, kUiAskPin).code();
}
