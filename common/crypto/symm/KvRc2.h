#pragma once
// RC2 (RFC 2268) with effective key bits = 8 x key length.

#include <cstdint>

// Key schedule: 64 words, each holding one 16-bit subkey (256 bytes).
constexpr uint32_t KV_RC2_SCHEDULE_WORDS = 64;

// Expands a key of 1..128 bytes (longer keys are cut to 128); a length <= 0 or a null
// pointer gives 0xE0600007.
uint32_t KvRC2SetKey(const uint8_t* key, int32_t keyLen, uint32_t* schedule);

// ECB and CBC over len bytes; a length of 0, not a multiple of 8, or a null pointer gives
// 0xE0600007. The CBC IV is 8 bytes (null = zeros) and only read; out may be in.
uint32_t KvRC2EncEcb(const uint32_t* schedule, const uint8_t* in, int32_t len, uint8_t* out);
uint32_t KvRC2DecEcb(const uint32_t* schedule, const uint8_t* in, int32_t len, uint8_t* out);
uint32_t KvRC2EncCbc(const uint32_t* schedule, const uint8_t* in, int32_t len, const uint8_t* iv,
                     uint8_t* out);
uint32_t KvRC2DecCbc(const uint32_t* schedule, const uint8_t* in, int32_t len, const uint8_t* iv,
                     uint8_t* out);
