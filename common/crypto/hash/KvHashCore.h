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

#include "crypto/kit/KvMpKit.h"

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

// ---- SHA-1, SHA-256, SHA-384, SHA-512 (FIPS 180-4), on the kit's SHA cores ----
// Export re-initialises the context; the caller loads the value back to go on.
void mrSha_Init(MpkSha1* ctx);
void mrSha_Update(MpkSha1* ctx, const void* data, uint64_t length);
void mrSha_Final(MpkSha1* ctx, uint8_t* digest);
void mrSha_SetIv(MpkSha1* ctx, const uint8_t* value, uint64_t byteCount);
void mrSha_GetIv(MpkSha1* ctx, uint8_t* value, uint64_t* byteCount);  // count mod 2^32

void mrSha256_Init(MpkSha256* ctx);
void mrSha256_Update(MpkSha256* ctx, const void* data, uint64_t length);
void mrSha256_Final(MpkSha256* ctx, uint8_t* digest);
void mrSha256_SetIv(MpkSha256* ctx, const uint8_t* value, uint64_t byteCount);
void mrSha256_GetIv(MpkSha256* ctx, uint8_t* value, uint64_t* byteCount);  // count mod 2^32

void mrSha384_Init(MpkSha512* ctx);
void mrSha384_Update(MpkSha512* ctx, const void* data, uint64_t length);
void mrSha384_Final(MpkSha512* ctx, uint8_t* digest);
void mrSha384_SetIv(MpkSha512* ctx, const uint8_t* value, uint64_t byteCount);
void mrSha384_GetIv(MpkSha512* ctx, uint8_t* value, uint64_t* byteCount);
void mrSha512_Init(MpkSha512* ctx);
void mrSha512_Update(MpkSha512* ctx, const void* data, uint64_t length);
void mrSha512_Final(MpkSha512* ctx, uint8_t* digest);
void mrSha512_SetIv(MpkSha512* ctx, const uint8_t* value, uint64_t byteCount);
void mrSha512_GetIv(MpkSha512* ctx, uint8_t* value, uint64_t* byteCount);
// Loads wordCount big-endian 64-bit words (the callers pass 8) and the byte count.
void mrSha384512_SetIv(MpkSha512* ctx, const uint8_t* value, uint32_t wordCount,
                       uint64_t byteCount);

// ---- SHA-3 (FIPS 202) and Keccak: one sponge, first padding byte 0x06 or 0x01 ----
struct BlkSha3CtxTag {
    uint64_t count;  // bytes absorbed
    uint64_t lanes[25];
    int32_t rate;
    int32_t digestLen;
    uint8_t pad;
};

// keccak != 0 selects the Keccak padding; digestLen 28, 32, 48 or 64.
void sha3_init(BlkSha3CtxTag* ctx, uint8_t keccak, int32_t digestLen);
void sha3_process(BlkSha3CtxTag* ctx, uint8_t byte);
// Pads, writes digestLen bytes and keeps the padded state.
void sha3_hash(BlkSha3CtxTag* ctx, uint8_t* digest);
void mrSha3_Init(BlkSha3CtxTag* ctx, uint8_t keccak, int32_t digestLen);
void mrSha3_Update(BlkSha3CtxTag* ctx, const void* data, uint64_t length);
void mrSha3_Final(BlkSha3CtxTag* ctx, uint8_t* digest);
// Loads the 200-byte state and the byte count into a context initialised for the variant.
void mrSha3_SetIv(BlkSha3CtxTag* ctx, const uint8_t* value, uint64_t byteCount);
void mrSha3_GetIv(BlkSha3CtxTag* ctx, uint8_t* value, uint64_t* byteCount);
void KeccakF1600(uint64_t lanes[25]);

// ---- SM3 (GM/T 0004) ----
struct BlkSm3CtxTag {
    uint8_t buffer[64];
    uint32_t bufLen;
    uint32_t blocks;  // whole blocks compressed
    uint32_t v[8];
};

void mrSm3_Init(BlkSm3CtxTag* ctx);
void mrSm3_Update(BlkSm3CtxTag* ctx, const void* data, uint64_t length);
// Writes 32 bytes; the context keeps the final chaining value and the counts.
void mrSm3_Final(BlkSm3CtxTag* ctx, uint8_t* digest);
// Loads V and byteCount / 64 whole blocks; the buffer is emptied.
void mrSm3_SetIv(BlkSm3CtxTag* ctx, const uint8_t* value, uint64_t byteCount);
// Exports V and 64 x whole blocks (mod 2^32); buffered bytes are dropped.
void mrSm3_GetIv(BlkSm3CtxTag* ctx, uint8_t* value, uint64_t* byteCount);
void ProcessOneGroup(const uint8_t* block, BlkSm3CtxTag* ctx);
// GM/T 0003 key derivation with counters counterStart, counterStart + 1, ... (mod 2^32):
// K = SM3(Z || ct) || SM3(Z || ct + 1) || ..., cut to klen bytes. 0, or -1 when the scratch
// buffer cannot be allocated (K untouched).
int32_t mrSm3_KDF(const uint8_t* z, uint32_t zlen, uint32_t counterStart, uint32_t klen,
                  uint8_t* k);

// ---- RIPEMD-160 ----
struct BlkRipemd160CtxTag {
    uint32_t countLo;  // bytes
    uint32_t countHi;
    uint32_t state[5];
    uint8_t buffer[64];
};

void ripemd160_Init(BlkRipemd160CtxTag* ctx);
void ripemd160_Update(BlkRipemd160CtxTag* ctx, const void* data, uint32_t length);
// Writes 20 bytes and clears the context.
void ripemd160_Final(BlkRipemd160CtxTag* ctx, uint8_t* digest);
// Clears the context, then loads the state and the byte count (mod 2^32); nothing for a
// null context.
void ripemd160_SetIv(BlkRipemd160CtxTag* ctx, const uint8_t* value, uint64_t byteCount);
// Exports the state and the low word of the byte count, then clears the context; nothing
// for a null context or output.
void ripemd160_GetIv(BlkRipemd160CtxTag* ctx, uint8_t* value, uint32_t* byteCount);
void ripemd160_process(BlkRipemd160CtxTag* ctx, const uint8_t* block);
void ripemd160(const void* data, int32_t length, uint8_t* digest);
