#pragma once
// Logins on the token: a PKCS#11 user type names an application of the token and a PIN (user or
// administrator), the edition's hooks decide which and how it is verified (including the PIN
// dialog for an empty PIN on a token with a protected authentication path). Applications opened
// by name are cached per slot and token serial until the slot's sessions end.
//
// Contract: called inside entries (global mutex held).

#include <cstdint>

#include "p11/types/KvP11Types.h"
#include "p11/token/P11AppCache.h"
#include "p11/types/P11Rc.h"

struct P11Session;

constexpr CK_ULONG kP11MaxPinLength = 32;

// Login kind of a user type: 1 user PIN, 0 administrator (SO) PIN.
constexpr uint32_t kP11LoginUser = 1;
constexpr uint32_t kP11LoginSo = 0;

// The login kind and application name of a user type; CKR_USER_TYPE_INVALID for one the edition
// does not know. `name` may be null.
P11Rc P11UserTypeToApp(uint32_t slotId, CK_USER_TYPE userType, uint32_t* kind, char* name,
                       uint32_t* length);

// A PIN outside the edition's length range of its kind is CKR_PIN_INCORRECT without reaching
// the token, so typing it costs no try.
P11Rc P11TokenLogin(uint32_t slotId, const uint8_t* pin, CK_ULONG length, CK_USER_TYPE userType);
// Both lengths 0 change the PIN through the PIN dialog, without the device lock while the
// dialog is open; otherwise under the slot lock, and either PIN outside the range of its kind
// is CKR_PIN_LEN_RANGE without reaching the token.
P11Rc P11TokenSetPin(uint32_t slotId, CK_USER_TYPE userType, const uint8_t* oldPin,
                     CK_ULONG oldLength, const uint8_t* newPin, CK_ULONG newLength);
// Unblocks and sets the user PIN with the administrator PIN (under the slot lock); a new PIN
// outside the user PIN's range is CKR_PIN_LEN_RANGE.
P11Rc P11InitUserPin(uint32_t slotId, const uint8_t* soPin, CK_ULONG soLength,
                     const uint8_t* newPin, CK_ULONG newLength);
// The CK_TOKEN_INFO flags of the user and SO PINs' tries as the token counts them: a wrong PIN
// since the last right one (count low), one try left (final try), none left (locked). A PIN
// whose application or figures cannot be read adds none.
CK_FLAGS P11PinTriesFlags(uint32_t slotId);
// A wrong-PIN result is kept as the session's last PIN status and becomes CKR_PIN_INCORRECT;
// other results pass.
P11Rc P11PinResult(P11Session* session, P11Rc result);
