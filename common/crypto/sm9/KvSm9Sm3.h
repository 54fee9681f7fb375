#pragma once
// The SM3 hash (GM/T 0004) and the key-derivation function of GM/T 0003 as the SM9 code uses
// them: i32 lengths, a counter that always starts at 1, no allocation and no error result.
// The digests come from the library's one SM3 core.

#include <cstdint>

#include "crypto/hash/KvHashCore.h"

namespace kvsm9 {

constexpr uint32_t kSm3Bytes = 32;
// 65,535 blocks of 32 bytes: the KDF's 16-bit block count.
constexpr int32_t kKdfMaxBytes = 65535 * 32;

using Sm3Ctx = BlkSm3CtxTag;

void SM3_init(Sm3Ctx* ctx);
void SM3_process(Sm3Ctx* ctx, const uint8_t* data, int32_t len);
void SM3_done(Sm3Ctx* ctx, uint8_t digest[kSm3Bytes]);
void SM3_256(const uint8_t* data, int32_t len, uint8_t digest[kSm3Bytes]);
// K = SM3(Z || 00000001) || SM3(Z || 00000002) || ..., cut to klen bytes (0 <= klen <=
// kKdfMaxBytes); klen 0 writes nothing.
void SM3_KDF(const uint8_t* z, int32_t zlen, int32_t klen, uint8_t* k);

}  // namespace kvsm9
