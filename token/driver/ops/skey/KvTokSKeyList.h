#pragma once
// The context's session-key list: one entry per key id of a session and container, carrying
// the state of the running operation.

#include <cstdint>

#include "driver/ctx/context/KvTokCtx.h"

struct BlkTokSKeyStateTag {
    uint32_t mac;        // 1 while a MAC runs
    uint32_t direction;  // 1 encryption, 0 decryption
    uint32_t symmBit;
    uint32_t padding;
    uint32_t buffered;
    uint8_t buffer[128];
};
static_assert(sizeof(BlkTokSKeyStateTag) <= sizeof(BlkTokenSKeyItemTag::fields),
              "operation state in a session-key entry");

// Adds a key id (a registered one keeps its entry, its state cleared).
uint32_t KvTokSKeyRegister(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle, uint32_t kid);
// The state of a registered key id, or null.
BlkTokSKeyStateTag* KvTokSKeyFind(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle,
                                  uint32_t kid);
// KV_ERR_NOT_FOUND when the key id was never registered.
uint32_t KvTokSKeyForget(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle, uint32_t kid);
// Wipes the state of an operation.
void KvTokSKeyClearState(BlkTokSKeyStateTag* state);
