#pragma once
// PIN entries of the driver table and the edition's PIN command builders. A PIN never travels
// in plain: verification is a challenge enciphered under the PIN key (SHA-1 of the PIN, first 16
// bytes), a change or unblock sends the new PIN enciphered under the old (or administrator) PIN
// key with a MAC whose initial value is a fresh challenge.
//
// The user PIN's retry figures are kept in the application's shared record and follow every
// answer of the token (63Cx, success); the administrator's are always asked anew.

#include <cstdint>

#include "driver/device/KvApduPin.h"

// PIN types beyond the user (1) and administrator (2) PIN.
constexpr uint32_t KV_PIN_DEV_KEY = 5;
constexpr uint32_t KV_PIN_USER_FP = 6;
constexpr uint32_t KV_PIN_ADMIN_FP = 7;
constexpr uint32_t KV_PIN_USER_ALIAS = 17;
constexpr uint32_t KV_PIN_ADMIN_ALIAS = 18;

// The longest new PIN a padded block can carry: change 29 bytes, unblock 61 bytes.
constexpr uint32_t KV_PIN_CHANGE_MAX = 29;
constexpr uint32_t KV_PIN_UNBLOCK_MAX = 61;

// The rights bit a PIN type's verification proves (KvTokCardState.h): the user's for the user PIN
// and fingerprint, the administrator's for theirs; 0 for other types.
uint32_t KvTokPinRights(uint32_t pinType);

// Driver entries 66, 67, 68, 69 and 75.
uint32_t KvTokPinEncode(uint32_t device, uint32_t* pinType, const uint8_t* pin, uint32_t length,
                        uint8_t* out, uint32_t* outLen);
uint32_t KvTokVerifyPin(uint32_t device, uint32_t session, uint32_t pinType, const uint8_t* pin,
                        uint32_t length);
uint32_t KvTokChangePin(uint32_t device, uint32_t session, uint32_t pinType, const uint8_t* oldPin,
                        uint32_t oldLen, const uint8_t* newPin, uint32_t newLen);
uint32_t KvTokUnblockPin(uint32_t device, uint32_t session, const uint8_t* adminPin,
                         uint32_t adminLen, const uint8_t* newPin, uint32_t newLen);
uint32_t KvTokGetPinInfo(uint32_t device, uint32_t session, uint32_t pinType, uint32_t* maximum,
                         uint32_t* remaining, uint32_t* defaultFlag);
// Driver entry 77: presents a cached user PIN (presented form) again only when that can cost
// nothing: the token's try counter, read now, at its maximum, and the PIN not the one the token
// last refused for the application (KvTokPinRefusal.h). Else KV_ERR_TOK_PIN_KEPT_BACK, no
// command sent. A refusal marks the PIN for every process of the user.
uint32_t KvTokVerifyCachedPin(uint32_t device, uint32_t session, const uint8_t* pin,
                              uint32_t length);

// The fingerprint figures of an application: the user's from the shared record (80 57 01 when
// not cached), the administrator's always from the token.
struct BlkTokenCtxTag;
struct BlkTokenAppRecTag;
uint32_t KvTokFpFigures(BlkTokenCtxTag* ctx, BlkTokenAppRecTag* app, bool user, uint32_t* maximum,
                        uint32_t* remaining, uint32_t* defaultFlag);

// The 16-byte PIN key by the output-buffer convention.
uint32_t KvTokPinKeyOut(uint32_t device, const uint8_t* pin, uint32_t length, uint8_t* out,
                        uint32_t* outLen);

// KvTokenHooks slots 3, 4 and 5. Builders answer 0xE0602000 for another type than 1, 2 or 5
// and for a new PIN longer than the change block holds; the APDU buffer holds 4,096 bytes.
uint32_t KvEdCopyOut(uint32_t device, const uint8_t* pin, uint32_t length, uint8_t* out,
                     uint32_t* outLen);
uint32_t KvEdBuildVerifyPinApdu(uint32_t device, uint32_t session, uint32_t pinType,
                                const uint8_t* pin, uint32_t length, uint8_t* apdu,
                                uint32_t* apduLen);
uint32_t KvEdBuildChangePinApdu(uint32_t device, uint32_t session, uint32_t pinType,
                                const uint8_t* oldPin, uint32_t oldLen, const uint8_t* newPin,
                                uint32_t newLen, uint8_t* apdu, uint32_t* apduLen);
// Builds and sends the unblock command (84 1A) of an application; status 6986 becomes
// 0xE0603015.
uint32_t KvTokBuildUnblockPin(uint32_t device, uint32_t appId, const uint8_t* adminPin,
                              uint32_t adminLen, const uint8_t* newPin, uint32_t newLen);
