#pragma once
// Conventions shared by every command builder of the token: the two transmit paths, the field
// encodings and the answer rules.
//
// Each command of the token has one builder, KvApdu<Command>, that lays the command out in a
// 4,096-byte buffer of its own, sends it and turns the answer into the caller's results. The
// builders keep no state and allocate nothing; the caller holds the device's lock
// (KvDevLock) for the exchange, and across a challenge and the command that uses it.
//
// Results: 0; the token's status word as KV_ERR_CARD_BASE | SW, passed on unless a builder
// names it; KV_ERR_APDU_BAD_ARG before anything is sent; KV_ERR_APDU_MALFORMED for an answer
// whose length, length fields or tags do not fit what was received; KV_ERR_APDU_TOO_LONG for
// an answer longer than the caller's array.

#include <cstdint>

#include "crypto/hash/KvHash.h"
#include "platform/base/KvResult.h"
#include "base/KvTokenIds.h"

constexpr uint32_t KV_APDU_BUFFER = 4096;

// The hooked path: KvTokenHooks slot 0, the edition's transport. An empty slot gives
// KV_ERR_NO_HOOK and nothing is sent.
uint32_t KvTokTransmit(uint32_t device, const uint8_t* command, uint32_t length, uint8_t* answer,
                       uint32_t* answerLen);
// The direct path: KvDevTransmit in plain mode, bypassing the hook.
uint32_t KvTokTransmitDirect(uint32_t device, const uint8_t* command, uint32_t length,
                             uint8_t* answer, uint32_t* answerLen);

// Copies count bytes when they fit in room: count, else 0 (then nothing usable is written).
uint32_t KvApduPutBytes(uint8_t* destination, uint32_t room, const uint8_t* source, uint32_t count);

// Symmetric modes of KvTokSymmAlgId.
constexpr uint32_t KV_TOK_MODE_ECB = 0;
constexpr uint32_t KV_TOK_MODE_CBC = 1;
constexpr uint32_t KV_TOK_MODE_CFB = 2;
constexpr uint32_t KV_TOK_MODE_MAC = 4;
constexpr uint32_t KV_TOK_MODE_OFB = 8;
// The token's identifier of a KvSymmAlgId bit in a mode; 0 for any other bit or mode.
uint32_t KvTokSymmAlgId(uint32_t symmBit, uint32_t mode);

// The token's one-byte hash code: SM3 1, SHA-1 2, SHA-256 3, SHA-384 4, SHA-512 5, else FF.
constexpr uint8_t KV_TOK_HASH_NONE = 0xFF;
uint8_t KvTokHashCode(KvHashAlgId id);

// The strict caller-array rule of the engine answers: a null length is KV_ERR_APDU_BAD_ARG, a
// null output receives the length, a shorter output the length and KV_ERR_APDU_TOO_LONG.
uint32_t KvApduCopyStrict(const uint8_t* answer, uint32_t count, uint8_t* out, uint32_t* outLen);

// Key specifications of a container and the key side byte most commands send for them
// (1 the signing pair, 0 the exchange pair).
constexpr uint32_t KV_KEY_SPEC_EXCHANGE = 1;
constexpr uint32_t KV_KEY_SPEC_SIGNING = 2;
constexpr bool KvKeySpecKnown(KvKeySpec keySpec) {
    return KvRaw(keySpec) == KV_KEY_SPEC_EXCHANGE || KvRaw(keySpec) == KV_KEY_SPEC_SIGNING;
}
constexpr bool KvKeySpecSigning(KvKeySpec keySpec) {
    return KvRaw(keySpec) == KV_KEY_SPEC_SIGNING;
}
inline uint8_t KvApduSide(KvKeySpec keySpec) {
    return KvKeySpecSigning(keySpec) ? 1 : 0;
}
