// PINs: verification, change, state, unblocking, and the end of what this process proved.
//
// The card never sees a PIN in clear (the lower layer turns the user PIN into its value and
// the administrator PIN into a key). Every PIN command that moves the card's counter records
// the count the card reported in the application's table; SKF_GetPINInfo answers from there.
// The retry count goes back to the caller after a success too (all tries are back then).
#include <cstring>

#include "skf2/skf/frame/Skf2Call.h"
#include "skf2/skf/frame/Skf2DevAuth.h"
#include "skf2/card/Skf2Pin.h"
#include "skf2/skf/frame/Skf2SkfApi.h"
#include "skf2/skf/frame/Skf2Tables.h"

namespace {

constexpr size_t kPinMin = 2;
constexpr size_t kPinMax = 16;
// What a refused PIN reports when the card said no count.
constexpr ULONG kUnknownTries = 15;

bool LengthInRange(const char* pin) {
    const size_t n = strnlen(pin, kPinMax + 1);
    return n >= kPinMin && n <= kPinMax;
}

ULONG CheckPin(const char* pin, ULONG lengthCode) {
    if (pin == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    return LengthInRange(pin) ? SAR_OK : lengthCode;
}

// The fields of the PIN type: administrator (0) or user (any other value).
struct PinFields {
    EnSkf2PinState max;
    EnSkf2PinState left;
    EnSkf2PinState changed;
    bool admin;
};

PinFields Fields(ULONG pinType) {
    if (pinType == ADMIN_TYPE) {
        return {SKF2_ADMIN_MAX, SKF2_ADMIN_LEFT, SKF2_ADMIN_CHANGED, true};
    }
    return {SKF2_USER_MAX, SKF2_USER_LEFT, SKF2_USER_CHANGED, false};
}

// A PIN change or unblock: the arguments checked (the PIN that proves, then the new one), then
// the token opened as for any PIN command.
ULONG OpenForNewPin(HAPPLICATION hApplication, const char* proving, const char* fresh,
                    const ULONG* pulRetryCount, ZQ_SKF_HANDLE** h, CSkf2Token* token,
                    CSkf2ContainerTable* table) {
    if (hApplication == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    SKF2_TRY(CheckPin(proving, SAR_PIN_LEN_RANGE));
    SKF2_TRY(CheckPin(fresh, SAR_PIN_LEN_RANGE));
    if (pulRetryCount == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    return Skf2OpenTable(hApplication, h, token, table);
}

// A PIN the card refused: the count it reported (tries >= 0) goes to the caller and into the
// table. A refusal with a count is a wrong PIN, or a blocked one when none is left (the right
// PIN too: the caller must stop asking for it); without a count the command failed.
ULONG Refused(CSkf2Token& token, CSkf2ContainerTable* table, EnSkf2PinState left, int tries,
              ULONG* pulRetryCount, ULONG wrongPin) {
    *pulRetryCount = tries >= 0 ? static_cast<ULONG>(tries) : kUnknownTries;
    if (tries < 0) {
        return SAR_FAIL;
    }
    table->Pin(left) = static_cast<uint8_t>(tries);
    SKF2_TRY(Skf2WriteTable(token, *table));
    return tries == 0 ? SAR_PIN_LOCKED : wrongPin;
}

}  // namespace

ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount) {
    return Skf2Locked([&]() -> ULONG {
        if (hApplication == nullptr) {
            return SAR_INVALIDHANDLEERR;
        }
        if (szPIN == nullptr || pulRetryCount == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        ZQ_SKF_HANDLE* h = nullptr;
        CSkf2Token token;
        CSkf2ContainerTable table;
        SKF2_TRY(Skf2OpenTable(hApplication, &h, &token, &table));
        const PinFields f = Fields(ulPINType);
        // A PIN the card could never take costs no try; it still tells a blocked PIN, as the
        // card would.
        if (!LengthInRange(szPIN)) {
            if (table.Pin(f.left) != 0) {
                return SAR_PIN_LEN_RANGE;
            }
            *pulRetryCount = 0;
            return SAR_PIN_LOCKED;
        }
        int tries = -1;
        const int rc = f.admin ? ZQ_VerifySoPwd(token.get(), szPIN, &tries)
                               : ZQ_VerifyUserPwd(token.get(), szPIN, &tries);
        if (rc != 0) {
            return Refused(token, &table, f.left, tries, pulRetryCount, SAR_PIN_INCORRECT);
        }
        *pulRetryCount = table.Pin(f.max);
        if (table.Pin(f.left) != table.Pin(f.max)) {
            table.Pin(f.left) = table.Pin(f.max);
            SKF2_TRY(Skf2WriteTable(token, table));
        }
        Skf2CachePin(*h, f.admin, szPIN);
        return SAR_OK;
    });
}

ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                    ULONG* pulRetryCount) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        CSkf2Token token;
        CSkf2ContainerTable table;
        SKF2_TRY(
            OpenForNewPin(hApplication, szOldPin, szNewPin, pulRetryCount, &h, &token, &table));
        const PinFields f = Fields(ulPINType);
        int tries = -1;
        const int rc = f.admin ? ZQ_ChangeSoPwd(token.get(), szOldPin, szNewPin, &tries)
                               : ZQ_ChangeUserPwd(token.get(), szOldPin, szNewPin, &tries);
        if (rc != 0) {
            return Refused(token, &table, f.left, tries, pulRetryCount, SAR_PIN_INCORRECT);
        }
        table.Pin(f.changed) = 1;
        table.Pin(f.left) = table.Pin(f.max);
        *pulRetryCount = table.Pin(f.max);
        // The old PIN, presented again later, would be refused and cost a try.
        Skf2ReplaceCachedPin(*h, f.admin, szNewPin);
        return Skf2WriteTable(token, table);
    });
}

ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                     ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
    return Skf2Locked([&]() -> ULONG {
        if (hApplication == nullptr) {
            return SAR_INVALIDHANDLEERR;
        }
        if (pulMaxRetryCount == nullptr || pulRemainRetryCount == nullptr ||
            pbDefaultPin == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        ZQ_SKF_HANDLE* h = nullptr;
        CSkf2Token token;
        CSkf2ContainerTable table;
        SKF2_TRY(Skf2OpenTable(hApplication, &h, &token, &table));
        token.Close();
        const PinFields f = Fields(ulPINType);
        *pulMaxRetryCount = table.Pin(f.max);
        *pulRemainRetryCount = table.Pin(f.left);
        *pbDefaultPin = table.Pin(f.changed) == 0 ? TRUE : FALSE;
        return SAR_OK;
    });
}

ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                     ULONG* pulRetryCount) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        CSkf2Token token;
        CSkf2ContainerTable table;
        SKF2_TRY(OpenForNewPin(hApplication, szAdminPIN, szNewUserPIN, pulRetryCount, &h, &token,
                               &table));
        int tries = -1;
        if (ZQ_ReloadUserPwd(token.get(), szAdminPIN, szNewUserPIN, &tries) != 0) {
            // A refused unblock is a failure of its own, whatever the count.
            return Refused(token, &table, SKF2_ADMIN_LEFT, tries, pulRetryCount, SAR_FAIL);
        }
        table.Pin(SKF2_USER_CHANGED) = 1;
        table.Pin(SKF2_ADMIN_LEFT) = table.Pin(SKF2_ADMIN_MAX);
        table.Pin(SKF2_USER_LEFT) = table.Pin(SKF2_USER_MAX);
        *pulRetryCount = table.Pin(SKF2_ADMIN_MAX);
        Skf2ReplaceCachedPin(*h, false, szNewUserPIN);
        return Skf2WriteTable(token, table);
    });
}

ULONG SKF_ClearSecureState(HAPPLICATION hApplication) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2LiveOnToken(hApplication, &h));
        Skf2ClearSecureState(*h);
        return SAR_OK;
    });
}
