// Logins, PIN changes and the user PIN set by the security officer.

#include "p11/core/P11Login.h"

#include <cstring>
#include <optional>

#include "p11/core/P11Lock.h"
#include "p11/token/P11Profile.h"
#include "p11/core/P11ReturnCode.h"
#include "p11/core/P11Slot.h"
#include "base/KvHooks.h"
#include "slot/dialogs/SlotDialogs.h"
#include "slot/pin/SlotPin.h"

namespace {

// PIN classes of the slot layer's PIN change.
constexpr uint32_t kPinClassUser = 1;
constexpr uint32_t kPinClassAdmin = 2;

// Whether a PIN of `length` lies in the edition's range for its login kind (1 user, 0 SO, the
// profile's PIN types), the token's own: one outside can never be right, and is refused before
// the token counts it as a wrong try. Another kind, or no profile, has an empty range.
bool PinLengthFits(uint32_t kind, CK_ULONG length) {
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    const KvEditionProfile* profile = nullptr;
    if (!P11GetProfile(&profile).IsOk() || !KvEdPinRange(profile, kind, &minimum, &maximum))
        return false;
    return length >= minimum && length <= maximum;
}

// The slot layer's PIN type of a login kind (user, or SO).
uint32_t SlotPinType(uint32_t kind) {
    return kind == kP11LoginUser ? KV_SLOT_PIN_USER : KV_SLOT_PIN_ADMIN;
}

}  // namespace

P11Rc P11UserTypeToApp(uint32_t slotId, CK_USER_TYPE userType, uint32_t* kind, char* name,
                       uint32_t* length) {
    char found[kP11AppNameSize] = {};
    uint32_t foundLength = kP11AppNameSize;
    uint32_t foundKind = 0xFFFFFFFF;
    P11Rc rc = P11Rc::Ok();
    if (KvP11Hooks.slots.appIdToName != nullptr) {
        rc = P11Rc::Layer(KvP11Hooks.slots.appIdToName(slotId, static_cast<uint32_t>(userType),
                                                       &foundKind, found, &foundLength));
    } else if (userType > 1) {
        return P11Rc::Ck(CKR_USER_TYPE_INVALID);
    } else {
        foundKind = static_cast<uint32_t>(userType);
        rc = P11DefaultAppName(slotId, found, &foundLength);
    }
    if (!rc.IsOk())
        return rc;
    if (foundKind == 0xFFFFFFFF)
        return P11Rc::Ck(CKR_USER_TYPE_INVALID);
    *kind = foundKind;
    if (name == nullptr || length == nullptr)
        return P11Rc::Ok();
    const uint32_t n = static_cast<uint32_t>(strnlen(found, kP11AppNameSize - 1));
    if (*length <= n) {
        *length = n + 1;
        return P11Rc::Layer(KV_ERR_BUFFER_TOO_SMALL);
    }
    memcpy(name, found, n);
    name[n] = '\0';
    *length = n;
    return P11Rc::Ok();
}

namespace {

// The slot layer's handle of the application a user type logs in to.
P11Rc OpenUserTypeApp(uint32_t slotId, CK_USER_TYPE userType, uint32_t* kind, uint32_t* app) {
    char name[kP11AppNameSize] = {};
    uint32_t nameLength = sizeof(name);
    const P11Rc rc = P11UserTypeToApp(slotId, userType, kind, name, &nameLength);
    return !rc.IsOk() ? rc : P11OpenApp(slotId, name, app);
}

}  // namespace

namespace {

struct PinFlagRow {
    CK_USER_TYPE userType;
    CK_FLAGS countLow;
    CK_FLAGS finalTry;
    CK_FLAGS locked;
};

constexpr PinFlagRow kPinFlagRows[] = {
    {CKU_USER, CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED},
    {CKU_SO, CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED},
};

}  // namespace

CK_FLAGS P11PinTriesFlags(uint32_t slotId) {
    CK_FLAGS flags = 0;
    for (const PinFlagRow& row : kPinFlagRows) {
        uint32_t kind = 0;
        uint32_t app = 0;
        uint32_t maxTries = 0;
        uint32_t left = 0;
        if (!OpenUserTypeApp(slotId, row.userType, &kind, &app).IsOk() ||
            SlotCall_GetPinInfo(app, SlotPinType(kind), &maxTries, &left, nullptr) != 0)
            continue;
        if (left == 0)
            flags |= row.locked;
        else if (left < maxTries)
            flags |= row.countLow | (left == 1 ? row.finalTry : 0);
    }
    return flags;
}

P11Rc P11TokenLogin(uint32_t slotId, const uint8_t* pin, CK_ULONG length, CK_USER_TYPE userType) {
    uint32_t kind = 0;
    uint32_t app = 0;
    const P11Rc rc = OpenUserTypeApp(slotId, userType, &kind, &app);
    if (!rc.IsOk())
        return rc;
    // Without a PIN the edition asks the user in its dialog, which keeps to the range itself. A
    // PIN outside the range never reaches the token, but a blocked PIN is still told as one.
    if (length != 0 && !PinLengthFits(kind, length))
        return P11Rc::Ck(SlotPinBlocked(app, SlotPinType(kind)) ? CKR_PIN_LOCKED
                                                                : CKR_PIN_INCORRECT);
    if (KvP11Hooks.slots.login == nullptr)
        return P11Rc::Layer(KV_ERR_NO_HOOK);
    return P11Rc::Layer(
        KvP11Hooks.slots.login(slotId, app, kind, pin, static_cast<uint32_t>(length)));
}

P11Rc P11TokenSetPin(uint32_t slotId, CK_USER_TYPE userType, const uint8_t* oldPin,
                     CK_ULONG oldLength, const uint8_t* newPin, CK_ULONG newLength) {
    // The dialog takes the PINs before the change locks the device: nobody waits on a person.
    const bool throughDialog = oldLength == 0 && newLength == 0;
    std::optional<P11SlotLockGuard> lock;
    if (!throughDialog) {
        lock.emplace(slotId);
        if (!lock->Result().IsOk())
            return lock->Result();
    }
    uint32_t kind = 0;
    uint32_t app = 0;
    const P11Rc rc = OpenUserTypeApp(slotId, userType, &kind, &app);
    if (!rc.IsOk())
        return rc;
    const uint32_t pinClass =
        kind == kP11LoginUser ? kPinClassUser : (kind == kP11LoginSo ? kPinClassAdmin : 0);
    if (throughDialog)
        return P11Rc::Slot(SlotCall_UiChangePin(app, pinClass));
    if (!PinLengthFits(kind, oldLength) || !PinLengthFits(kind, newLength))
        return P11Rc::Ck(CKR_PIN_LEN_RANGE);
    return P11Rc::Slot(SlotCall_ChangePin(app, pinClass, oldPin, static_cast<uint32_t>(oldLength),
                                          newPin, static_cast<uint32_t>(newLength)));
}

P11Rc P11InitUserPin(uint32_t slotId, const uint8_t* soPin, CK_ULONG soLength,
                     const uint8_t* newPin, CK_ULONG newLength) {
    P11SlotLockGuard lock(slotId);
    if (!lock.Result().IsOk())
        return lock.Result();
    // The user PIN lives in the application the user logs in to, which the SO's PIN guards.
    uint32_t kind = 0;
    uint32_t app = 0;
    const P11Rc rc = OpenUserTypeApp(slotId, CKU_USER, &kind, &app);
    if (!rc.IsOk())
        return rc;
    if (!PinLengthFits(kP11LoginUser, newLength))
        return P11Rc::Ck(CKR_PIN_LEN_RANGE);
    return P11Rc::Slot(SlotCall_UnblockPin(app, soPin, static_cast<uint32_t>(soLength), newPin,
                                           static_cast<uint32_t>(newLength)));
}

P11Rc P11PinResult(P11Session* session, P11Rc result) {
    if (result.family() != P11Rc::Family::kLayer ||
        (result.value() & 0xFFFFFFF0) != KV_ERR_PIN_WRONG_BASE)
        return result;
    if (session != nullptr)
        session->lastPinStatus = result.value();
    // No tries left: the PIN is blocked, which the application must be able to tell apart.
    return P11Rc::Ck((result.value() & 0xF) == 0 ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT);
}
