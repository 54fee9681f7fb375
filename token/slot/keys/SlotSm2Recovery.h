#pragma once
// The recovery step that decryption, enveloped key-pair import and session-key import share for
// SM2 cipher text the token refused: the caller may have sent C1 || C2 || C3 where the token
// reads C1 || C3 || C2, or the application may not be logged in. The cipher text is rearranged
// into a new buffer and the application logged in with its cached PIN; only when that succeeds
// is the token operation repeated once.

#include <cstdint>

#include "platform/base/KvWiped.h"
#include "base/KvTokenIds.h"

constexpr uint32_t KV_SLOT_SM2_CIPHER_FIXED = 96;  // C1 (64) and C3 (32)

// Whether a failed token operation on SM2 cipher text of that length is worth the recovery.
bool SlotSm2RecoveryApplies(uint32_t tokenResult, uint32_t length);
// C1 || C2 || C3 (C3 the last 32 bytes) rewritten as C1 || C3 || C2 into *out, sized to the
// input; false when the input is shorter than 96 bytes or no memory.
bool SlotSm2Reorder(const uint8_t* input, uint32_t length, KvWipedBytes* out);
// The cached-PIN login of the recovery.
uint32_t SlotSm2RecoveryLogin(KvAppHandle appHandle);
