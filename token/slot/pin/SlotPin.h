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

#include "platform/base/KvResult.h"
#include "driver/ops/admin/KvTokAdmin.h"
#include "slot/client/SlotClient.h"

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

// The slot functions of this group and their SlotCall_ stubs (SlotClient.h).
#define KV_SLOT_ENTRY KV_SLOT_DECLARE
#include "slot/pin/SlotPinEntries.def"
#undef KV_SLOT_ENTRY

// Whether a PIN (type 1 or 2) has no tries left, as the token last told; asking costs no try.
// A PIN the faces refuse before the token (outside the edition's range) is answered as blocked
// when it is, as the token would answer it, not as merely wrong.
inline bool SlotPinBlocked(uint32_t h, uint32_t type) {
    uint32_t left = 1;
    return SlotCall_GetPinInfo(h, type, nullptr, &left, nullptr) == KV_OK && left == 0;
}
