#pragma once
// The slot layer's token information, which the edition's fillers and the driver read; the slot
// layer defines SlotGetTokenInfo.

#include <cstdint>

struct BlkTokenInfoTag;

// The token information record: the caller sets its first two words to the size and version.
constexpr uint32_t KV_TOKEN_INFO_SIZE = 588;
constexpr uint32_t KV_TOKEN_INFO_VERSION = 2;
// Last word: the state of the token's shared cache head, KV_TOKEN_STATE_BUILT once built.
constexpr uint32_t KV_TOKEN_INFO_STATE_OFFSET = 584;
constexpr uint32_t KV_TOKEN_STATE_BUILT = 2;

uint32_t SlotGetTokenInfo(uint32_t slot, BlkTokenInfoTag* info);
