#pragma once
// PIN slot functions: verify, change and unblock the PINs of a token, read their retry figures,
// log an application out, and keep the PIN cache through which a verified user PIN (or a
// fingerprint credential) logs the application in again later without asking the user.
//
// Handles are SlotHandle values: slot id in bits 0-7, application id in bits 8-15. The
// device-authentication key (type 4) and the device key PIN (type 5) take the bare slot id.
// PINs never reach the driver as given: each is first turned into its presented form by the
// driver's PIN encoding, and every buffer that held a PIN or its encoding is cleared before it
// goes. Token answers 0xE06163C0..0xE06163CF (wrong PIN, low 4 bits the tries left; C0 blocked)
// and 0xE0616983 (blocked) pass through unchanged.

#include <cstdint>

#include "KvResult.h"
#include "KvTokAdmin.h"

// PIN types as the slot functions take them.
constexpr uint32_t KV_SLOT_PIN_USER = 1;
constexpr uint32_t KV_SLOT_PIN_ADMIN = 2;
constexpr uint32_t KV_SLOT_PIN_PASS_ON = 3;       // verified as given, no cache effect
constexpr uint32_t KV_SLOT_PIN_DEV_AUTH_KEY = 4;  // bare slot id
constexpr uint32_t KV_SLOT_PIN_DEV_KEY = 5;       // bare slot id; verified on token type 2 only
constexpr uint32_t KV_SLOT_PIN_USER_FP = 6;
constexpr uint32_t KV_SLOT_PIN_ADMIN_FP = 7;
constexpr uint32_t KV_SLOT_PIN_USER_PRESENTED = 17;   // already in presented form
constexpr uint32_t KV_SLOT_PIN_ADMIN_PRESENTED = 18;  // already in presented form

// No usable cached PIN (cache off, no record, expired, empty or failing). Bad PIN types or
// missing PIN arguments give KV_ERR_SLOT_BAD_ARG (KvResult.h).

// The remote-unblock request is the driver's record (KvTokAdmin.h): its kind word (1 handled by
// the token, 0 refused there), the hash of the token's check and the caller's data.
using SlotRemoteUnblockRequest = BlkTokRemoteUnblockTag;

// Entry 36. Types 1, 2, 3, 4, 6, 7, 17, 18, and 5 on tokens of type 2. A user PIN that
// verifies is cached; a wrong one drops the cache. A null PIN with length 0 only drops the
// cached user PIN and fingerprint credential (the way to end a cached login).
uint32_t SlotVerifyPin(uint32_t h, uint32_t type, const uint8_t* pin, uint32_t length);
// Entry 37. Types 1, 2, 5, 17, 18 (old and new PIN), 4 (the device-authentication key: no old
// value, a new one of 1..36 bytes). A change or a wrong old user PIN drops the cache.
uint32_t SlotChangePin(uint32_t h, uint32_t type, const uint8_t* oldPin, uint32_t oldLength,
                       const uint8_t* newPin, uint32_t newLength);
// Entry 88: sets a new user PIN with the administrator PIN; plainForm 0 takes both PINs in
// presented form. Entry 77 is the plain form.
uint32_t SlotUnblockPinEx(uint32_t h, uint32_t plainForm, const uint8_t* adminPin,
                          uint32_t adminLength, const uint8_t* newUserPin, uint32_t newLength);
uint32_t SlotUnblockPin(uint32_t h, const uint8_t* adminPin, uint32_t adminLength,
                        const uint8_t* newUserPin, uint32_t newLength);
// Entry 91: the unblock a remote service authorised, after SlotGetRemoteAuthParamEx.
uint32_t SlotUnblockPinRemote(uint32_t h, const SlotRemoteUnblockRequest* request,
                              uint32_t plainForm, const uint8_t* newPin, uint32_t newLength);
// Entry 139: the token's remote-unblock parameters; data carries the request data in and the
// answer out (*resultLength: capacity in, length out). Kind 1 on a token of type 2 addresses the
// application of h, else h is a bare slot id. Entry 92 passes length 0.
uint32_t SlotGetRemoteAuthParamEx(uint32_t h, uint32_t kind, uint8_t* data, uint32_t length,
                                  uint32_t* resultLength);
uint32_t SlotGetRemoteAuthParam(uint32_t h, uint32_t kind, uint8_t* data, uint32_t* resultLength);
// Entry 81: types 1, 2, 5, 6, 7; every output may be null.
uint32_t SlotGetPinInfo(uint32_t h, uint32_t type, uint32_t* maxTries, uint32_t* triesLeft,
                        uint32_t* isDefault);
// Entry 106: logs the application out on the token and drops its cached login.
uint32_t SlotClearSecureState(uint32_t h);

// Entry 110: caches a PIN for the application of h; kind 1 a plain user PIN, any other kind one
// in presented form. Entry 38 is kind 1.
uint32_t SlotCachePinSetEx(uint32_t h, uint32_t kind, const uint8_t* pin, uint32_t length);
uint32_t SlotCachePinSet(uint32_t h, const uint8_t* pin, uint32_t length);
// Entry 138: logs the application in with its cached PIN (bit 0 of tryFingerprint: the cached
// fingerprint credential first, on a fingerprint token with enrolled fingers). 0 on success,
// 0xE060300D when no usable cached PIN exists, else the token's answer. Entry 39 passes 0.
uint32_t SlotCachePinVerifyEx(uint32_t h, uint32_t tryFingerprint);
uint32_t SlotCachePinVerify(uint32_t h);
// Entry 109: drops the cached user PIN and fingerprint credential of the application.
uint32_t SlotCachePinClr(uint32_t h);

// Stubs through the slot client (entry 39 has none: it is reached through the table only).
uint32_t SlotCall_VerifyPin(uint32_t h, uint32_t type, const uint8_t* pin, uint32_t length);
uint32_t SlotCall_ChangePin(uint32_t h, uint32_t type, const uint8_t* oldPin, uint32_t oldLength,
                            const uint8_t* newPin, uint32_t newLength);
uint32_t SlotCall_CachePinSet(uint32_t h, const uint8_t* pin, uint32_t length);
uint32_t SlotCall_UnblockPin(uint32_t h, const uint8_t* adminPin, uint32_t adminLength,
                             const uint8_t* newUserPin, uint32_t newLength);
uint32_t SlotCall_GetPinInfo(uint32_t h, uint32_t type, uint32_t* maxTries, uint32_t* triesLeft,
                             uint32_t* isDefault);
uint32_t SlotCall_UnblockPinEx(uint32_t h, uint32_t plainForm, const uint8_t* adminPin,
                               uint32_t adminLength, const uint8_t* newUserPin, uint32_t newLength);
uint32_t SlotCall_UnblockPinRemote(uint32_t h, const SlotRemoteUnblockRequest* request,
                                   uint32_t plainForm, const uint8_t* newPin, uint32_t newLength);
uint32_t SlotCall_GetRemoteAuthParam(uint32_t h, uint32_t kind, uint8_t* data,
                                     uint32_t* resultLength);
uint32_t SlotCall_ClearSecureState(uint32_t h);
uint32_t SlotCall_CachePinClr(uint32_t h);
uint32_t SlotCall_CachePinSetEx(uint32_t h, uint32_t kind, const uint8_t* pin, uint32_t length);
uint32_t SlotCall_CachePinVerifyEx(uint32_t h, uint32_t tryFingerprint);
uint32_t SlotCall_GetRemoteAuthParamEx(uint32_t h, uint32_t kind, uint8_t* data, uint32_t length,
                                       uint32_t* resultLength);
