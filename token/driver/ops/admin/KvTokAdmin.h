#pragma once
// Administration entries outside the PIN commands: device authentication and its key, the
// media id, the E0 item, the extended-command mode, and the remote unblock of a user PIN
// (a remote service authorises it; the token checks an SM2-enciphered request under a key it
// handed out for that one attempt).

#include <cstdint>

#include "crypto/hash/KvHash.h"

// The request of a remote unblock: only kind 1 is handled; data is the request's C1 item.
struct BlkTokRemoteUnblockTag {
    uint32_t kind;
    uint32_t hashAlg;  // KvHashAlgId of the P2 hash code
    const uint8_t* data;
    uint32_t length;
};
constexpr uint32_t KV_TOK_REMOTE_KIND = 1;
constexpr uint32_t KV_TOK_REMOTE_VALUE = 64;

uint32_t KvTokGetRemoteAuthParam(uint32_t device, uint32_t session, uint32_t ignored,
                                 uint8_t* buffer, uint32_t length, uint32_t* outLen);
uint32_t KvTokDevAuth(uint32_t device, const uint8_t* data, uint32_t length);
uint32_t KvTokChangeDevAuthKey(uint32_t device, const uint8_t* key, uint32_t length);
// The caller's data (the new user PIN) is enciphered with SM2 under the waiting value.
uint32_t KvTokUnblockPinRemote(uint32_t device, uint32_t session,
                               const BlkTokRemoteUnblockTag* request, uint32_t ignored1,
                               uint32_t ignored2, const uint8_t* data, uint32_t length);
uint32_t KvTokSetExtCmdMode(uint32_t device, uint32_t mode);
uint32_t KvTokSetE0Param(uint32_t device, const uint8_t* value, uint32_t length);
uint32_t KvTokClearE0Param(uint32_t device);
uint32_t KvTokChangeMediaId(uint32_t device, const uint8_t* id, uint32_t length);
