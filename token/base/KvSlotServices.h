#pragma once
// Slot-layer functions that the base layer calls; the slot layer defines them.

#include <cstdint>

struct BlkTokenInfoTag;

// The token information record: the caller sets its first two words to the size and version.
constexpr uint32_t KV_TOKEN_INFO_SIZE = 588;
constexpr uint32_t KV_TOKEN_INFO_VERSION = 2;
// Last word: the state of the token's shared cache head, KV_TOKEN_STATE_BUILT once built.
constexpr uint32_t KV_TOKEN_INFO_STATE_OFFSET = 584;
constexpr uint32_t KV_TOKEN_STATE_BUILT = 2;

uint32_t SlotGetTokenInfo(uint32_t slot, BlkTokenInfoTag* info);
