#pragma once
// File data moved in the largest pieces the token's transfer limit allows: reads in chunks of
// the limit, writes in chunks of the limit minus the command's own bytes.

#include <cstdint>

#include "driver/ctx/context/KvTokCtx.h"

// Exactly length bytes from offset; a short answer gives KV_ERR_TOK_SHORT_READ.
uint32_t KvTokFileReadChunks(BlkTokenCtxTag* ctx, uint32_t appId, const char* name,
                             uint32_t nameLen, uint32_t offset, uint8_t* out, uint32_t length);
uint32_t KvTokFileWriteChunks(BlkTokenCtxTag* ctx, uint32_t appId, const char* name,
                              uint32_t nameLen, uint32_t offset, const uint8_t* data,
                              uint32_t length);
