#pragma once
// Streaming hash cores behind the hash front end. Each core works on a plain record owned by
// its caller and offers initialise, update, finalise, and the export and load of its chaining
// value (the running state plus the number of message bytes it stands for), which lets a hash
// begun in one context be finished in another, or on a token.
//
// Chaining values are byte strings in the algorithm's own digest byte order: MD5 and
// RIPEMD-160 little-endian words, SHA-1/SHA-2/SM3 big-endian words (SHA-384 exports all eight
// 64-bit words), SHA-3/Keccak the 200-byte state with little-endian lanes. A chaining value is
// meaningful at a block boundary only.

#include <cstdint>

#include "KvMpKit.h"

constexpr uint32_t KV_MD5_DIGEST = 16;
constexpr uint32_t KV_SHA1_DIGEST = 20;
constexpr uint32_t KV_SHA256_DIGEST = 32;
constexpr uint32_t KV_SHA384_DIGEST = 48;
constexpr uint32_t KV_SHA512_DIGEST = 64;
constexpr uint32_t KV_SHA512_CHAIN = 64;  // SHA-384 exports all eight words as well
constexpr uint32_t KV_SM3_DIGEST = 32;
constexpr uint32_t KV_RIPEMD160_DIGEST = 20;
constexpr uint32_t KV_SHA3_STATE = 200;

// ---- MD5 (RFC 1321) ----
struct BlkMd5CtxTag {
    uint32_t state[4];
    uint32_t bitCountLo;
    uint32_t bitCountHi;
    uint8_t buffer[64];
};

void mrMd5_Init(BlkMd5CtxTag* ctx);
void mrMd5_Update(BlkMd5CtxTag* ctx, const void* data, uint64_t length);
// Writes 16 bytes and clears the whole context.
void mrMd5_Final(BlkMd5CtxTag* ctx, uint8_t* digest);
void mrMd5_SetIv(BlkMd5CtxTag* ctx, const uint8_t* value, uint64_t byteCount);
// Exports the state and the byte count (mod 2^32), then clears the context.
void mrMd5_GetIv(BlkMd5CtxTag* ctx, uint8_t* value, uint64_t* byteCount);
void MD5Transform(BlkMd5CtxTag* ctx, const uint8_t* block);
