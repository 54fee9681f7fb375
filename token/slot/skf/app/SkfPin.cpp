// PIN information, verification, change and unblocking, and PIN entry through the PIN dialog.

#include <cstring>

#include "platform/base/KvResult.h"
#include "platform/base/KvWiped.h"
#include "base/KvEditionProfile.h"
#include "base/KvHooks.h"
#include "slot/dialogs/SlotDialogs.h"
#include "slot/pin/SlotPin.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"
#include "slot/skf/app/SkfAppRules.h"
#include "slot/skf/device/SkfDevice.h"

namespace {

// Capacity of the dialog's PIN buffer in bytes, and the upper bound when the entered PIN is
// measured.
constexpr uint32_t kUiPinBuffer = 256;
// In this mode a cached user PIN can satisfy the call without a dialog.
constexpr ULONG kUiModeCachedFirst = 1;
// In this mode the cache is not consulted.
constexpr ULONG kUiModeAlwaysAsk = 2;

const uint8_t* Bytes(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}

// The remaining tries of a PIN after a successful operation.
void ReportTries(uint32_t slotApp, uint32_t slotType, ULONG* retryCount) {
    uint32_t left = 0;
    // A failed query leaves *retryCount as it was and is not reported, because the PIN operation
    // itself has already succeeded.
    if (SlotCall_GetPinInfo(slotApp, slotType, nullptr, &left, nullptr) == KV_OK) {
        *retryCount = left;
    }
}

// Answers SKF_GetPINInfo and also tells SKF_UnblockPIN the state of the user PIN. The three
// outputs are written together after the slot query succeeds, so on an error they keep the
// caller's values.
ULONG GetPinInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                 ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
    SkfCall call("KvSKF_GetPINInfo");
    SkfAppRecord* app = nullptr;
    SKF_CHECK(call, call.App(hApplication, &app));
    uint32_t slotType = 0;
    if (!SkfSlotPinType(ulPINType, &slotType)) {
        return call.Return(SAR_USER_TYPE_INVALID);
    }
    if (pulMaxRetryCount == nullptr || pulRemainRetryCount == nullptr || pbDefaultPin == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    // The figures come from what the token last told: a token that is gone answers for itself.
    uint32_t listed = KV_OK;
    // Two failures are kept apart: a listing that itself went wrong returns its own code, while a
    // good listing without this slot becomes SAR_DEVICE_REMOVED.
    if (!SkfDeviceListed(app->slot, &listed)) {
        return call.Return(listed != KV_OK ? listed : SAR_DEVICE_REMOVED);
    }
    uint32_t maxTries = 0;
    uint32_t left = 0;
    uint32_t isDefault = 0;
    SKF_CHECK(call, SlotCall_GetPinInfo(app->slotApp, slotType, &maxTries, &left, &isDefault));
    *pulMaxRetryCount = maxTries;
    *pulRemainRetryCount = left;
    *pbDefaultPin = isDefault == 1 ? TRUE : FALSE;
    return call.Return(SAR_OK);
}

// Shared by SKF_VerifyPIN and the administrator check in SKF_UnblockPIN. It opens its own SkfCall,
// so the handle mutex is free again when it returns and a following step has to look the handle up
// anew.
ULONG VerifyPin(HAPPLICATION hApplication, ULONG ulPINType, const char* szPIN,
                ULONG* pulRetryCount) {
    SkfCall call("KvSKF_VerifyPIN");
    uint32_t slotType = 0;
    if (!SkfSlotPinType(ulPINType, &slotType)) {
        return call.Return(SAR_USER_TYPE_INVALID);
    }
    if (pulRetryCount == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfAppRecord* app = nullptr;
    SKF_CHECK(call, call.App(hApplication, &app));
    uint32_t rc = KV_OK;
    // A verifyPin hook takes over the whole check: neither the length hook nor the slot call runs
    // beside it.
    if (KvSkfHooks.slots.verifyPin != nullptr) {
        rc = KvSkfHooks.slots.verifyPin(app->slot, app->slotApp, slotType, szPIN);
    } else {
        if (KvSkfHooks.slots.checkPinLength != nullptr) {
            const ULONG length = KvSkfHooks.slots.checkPinLength(ulPINType, szPIN);
            // A PIN that never reaches the token still tells a blocked PIN as the token would.
            if (length == SAR_PIN_LEN_RANGE && SlotPinBlocked(app->slotApp, slotType)) {
                *pulRetryCount = 0;
                return call.Return(SAR_PIN_LOCKED);
            }
            // A bad length on a PIN that is not blocked leaves here without touching
            // *pulRetryCount or sending the PIN to the token. SAR_OK is 0, so a good length goes
            // on.
            SKF_CHECK(call, length);
        }
        rc = SkfFromSlot(
            SlotCall_VerifyPin(app->slotApp, slotType, Bytes(szPIN), SkfPinLength(szPIN)));
    }
    if (rc == KV_OK) {
        ReportTries(app->slotApp, slotType, pulRetryCount);
    }
    // Called only to set the count; its return value is dropped because Return maps the same rc
    // itself. A wrong-PIN answer with 3 tries left stores 3, a blocked PIN stores 0.
    SkfPinResult(rc, pulRetryCount);
    return call.Return(rc);
}

ULONG UnblockPin(HAPPLICATION hApplication, const char* szAdminPIN, const char* szNewUserPIN,
                 ULONG* pulRetryCount) {
    SkfCall call("KvSKF_UnblockPIN");
    if (KvSkfHooks.slots.checkPinLength != nullptr) {
        SKF_CHECK(call, KvSkfHooks.slots.checkPinLength(ADMIN_TYPE, szAdminPIN));
        SKF_CHECK(call, KvSkfHooks.slots.checkPinLength(USER_TYPE, szNewUserPIN));
    }
    SkfAppRecord* app = nullptr;
    SKF_CHECK(call, call.App(hApplication, &app));
    if (szAdminPIN == nullptr || szNewUserPIN == nullptr || pulRetryCount == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    const KvSlotRc rc =
        SlotCall_UnblockPin(app->slotApp, Bytes(szAdminPIN), SkfPinLength(szAdminPIN),
                            Bytes(szNewUserPIN), SkfPinLength(szNewUserPIN));
    if (rc == KV_OK) {
        // The count is the administrator PIN's, since that is the PIN being tried here, not the
        // user PIN being replaced.
        ReportTries(app->slotApp, KV_SLOT_PIN_ADMIN, pulRetryCount);
    }
    SkfPinResult(rc, pulRetryCount);
    return call.Return(rc);
}

// The verdict of a PIN entered in the dialog: a PIN answer, SKF_ERR_CANCELLED when the user
// cancelled the dialog, or SAR_FAIL for anything else (a UI failure, a bad handle).
ULONG UiPinVerdict(KvSlotRc rc) {
    if (rc == KV_OK) {
        return SAR_OK;
    }
    // Tested before the general mapping, so the caller is told of a wrong PIN whatever that
    // mapping would make of this code.
    if (rc == KV_ERR_SLOT_NO_CACHED_PIN) {
        return SAR_PIN_INCORRECT;
    }
    const ULONG mapped = SkfMapResult(rc);
    // A token pulled out, for example, maps to SAR_DEVICE_REMOVED, which is none of these three,
    // so the verdict is SAR_FAIL.
    return mapped == SAR_PIN_INCORRECT || mapped == SAR_PIN_LOCKED || mapped == SKF_ERR_CANCELLED
               ? mapped
               : SAR_FAIL;
}

}  // namespace

ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                     ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) try {
    return GetPinInfo(hApplication, ulPINType, pulMaxRetryCount, pulRemainRetryCount, pbDefaultPin);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                    ULONG* pulRetryCount) try {
    return VerifyPin(hApplication, ulPINType, szPIN, pulRetryCount);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                    ULONG* pulRetryCount) try {
    SkfCall call("KvSKF_ChangePIN");
    // The hook takes the SKF PIN type, the slot calls the converted one. Both lengths are checked
    // before the handle, so a bad length is reported even for an invalid handle.
    if (KvSkfHooks.slots.checkPinLength != nullptr) {
        SKF_CHECK(call, KvSkfHooks.slots.checkPinLength(ulPINType, szOldPin));
        SKF_CHECK(call, KvSkfHooks.slots.checkPinLength(ulPINType, szNewPin));
    }
    SkfAppRecord* app = nullptr;
    SKF_CHECK(call, call.App(hApplication, &app));
    uint32_t slotType = 0;
    if (!SkfSlotPinType(ulPINType, &slotType)) {
        return call.Return(SAR_USER_TYPE_INVALID);
    }
    if (pulRetryCount == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    const KvSlotRc rc =
        SlotCall_ChangePin(app->slotApp, slotType, Bytes(szOldPin), SkfPinLength(szOldPin),
                           Bytes(szNewPin), SkfPinLength(szNewPin));
    if (rc == KV_OK) {
        ReportTries(app->slotApp, slotType, pulRetryCount);
    }
    SkfPinResult(rc, pulRetryCount);
    return call.Return(rc);
} catch (...) {
    return SkfCaught();
}

// The administrator PIN is checked on its own first while the user PIN still has tries, so a
// wrong one reports the administrator's tries left. No user-PIN try is ever spent to find out
// the PIN state: the PIN information tells it.
ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                     ULONG* pulRetryCount) try {
    // These checks run before any SkfCall exists, so their code goes to the caller directly and
    // not through SkfReturn.
    ULONG rc = KvEdCheckPinLength(ADMIN_TYPE, szAdminPIN);
    if (rc == SAR_OK) {
        rc = KvEdCheckPinLength(USER_TYPE, szNewUserPIN);
    }
    if (rc != SAR_OK) {
        return rc;
    }
    ULONG maxTries = 0;
    ULONG userLeft = 0;
    BOOL isDefault = FALSE;
    rc = GetPinInfo(hApplication, USER_TYPE, &maxTries, &userLeft, &isDefault);
    if (rc != SAR_OK) {
        return rc;
    }
    if (userLeft != 0) {
        // With 5 user tries left, a wrong administrator PIN ends the call here and the user PIN
        // stays unchanged. With 0 left this step is skipped, and a wrong administrator PIN shows
        // in UnblockPin's own answer.
        rc = VerifyPin(hApplication, ADMIN_TYPE, szAdminPIN, pulRetryCount);
        if (rc != SAR_OK) {
            return rc;
        }
    }
    return UnblockPin(hApplication, szAdminPIN, szNewUserPIN, pulRetryCount);
} catch (...) {
    return SkfCaught();
}

// The handle mutex is held across the dialog, so other handle-taking SKF calls of this process
// wait for the user.
ULONG SKF_EX_UiVerifyPin(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulMode) try {
    SkfCall call("SKF_EX_UiVerifyPin");
    uint32_t slotType = 0;
    if (!SkfSlotPinType(ulPINType, &slotType) ||
        (ulMode != kUiModeCachedFirst && ulMode != kUiModeAlwaysAsk)) {
        return call.Return(SAR_FAIL);
    }
    SkfAppRecord* app = nullptr;
    // A handle that cannot be found is reported as SAR_FAIL, not under the lookup's own code.
    if (call.App(hApplication, &app) != KV_OK) {
        return call.Return(SAR_FAIL);
    }
    uint32_t left = 0;
    KvSlotRc rc = SlotCall_GetPinInfo(app->slotApp, slotType, nullptr, &left, nullptr);
    if (rc != KV_OK) {
        return call.Return(SAR_FAIL);
    }
    // No dialog for a PIN no entry could unlock.
    if (left == 0) {
        return call.Return(SAR_PIN_LOCKED);
    }
    // This follows the tries check, so a blocked PIN is reported as locked even if one is cached.
    // Administrator PINs do not take this shortcut, and a failed cache check simply falls through
    // to the dialog.
    if (ulMode == kUiModeCachedFirst && slotType == KV_SLOT_PIN_USER &&
        SlotCall_CachePinVerifyEx(app->slotApp, 0) == KV_OK) {
        return call.Return(SAR_OK);
    }
    KvWipedBytes pin(kUiPinBuffer);
    uint32_t length = kUiPinBuffer;
    rc = SlotCall_UiGetPin(app->slotApp, slotType, 0, pin.data(), &length);
    if (rc == KV_OK) {
        // The PIN ends at the first zero byte or at length, whichever comes first, with length
        // capped at the buffer size. If length is 8 and byte 6 is the first zero, pinLen is 6; if
        // length were 300, at most 256 bytes would be scanned.
        const uint32_t pinLen =
            static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(pin.data()),
                                          kUiPinBuffer < length ? kUiPinBuffer : length));
        rc = SlotCall_VerifyPin(app->slotApp, slotType, pin.data(), pinLen);
    }
    // Here rc is the dialog's result when entry failed and the token's answer otherwise, so one
    // verdict covers both.
    return call.Return(UiPinVerdict(rc));
} catch (...) {
    return SkfCaught();
}
