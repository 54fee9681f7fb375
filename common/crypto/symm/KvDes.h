#pragma once
// DES and triple DES (EDE) in ECB and CBC.

#include <cstdint>

// Key families of the DES core.
constexpr uint64_t KV_DES_FAMILY_DES = 1;    // 8-byte key
constexpr uint64_t KV_DES_FAMILY_3DES2 = 2;  // 16-byte key: K1, K2, K1
constexpr uint64_t KV_DES_FAMILY_3DES3 = 3;  // 24-byte key: K1, K2, K3

// DES or 3DES over len bytes (a multiple of 8) in ECB or CBC; the IV (8 bytes, null = zeros)
// is only read and the output may be the input. Returns 1 and *outLen = len; 0 for a family
// outside 1..3, a null pointer or a length that is not a whole number of blocks.
int mrDesEncDec(const uint8_t* key, uint64_t family, const uint8_t* iv, const uint8_t* in,
                uint64_t len, uint8_t* out, uint64_t* outLen, uint64_t cbc, uint64_t decrypt);

// Single-DES ECB over any length: a key shorter than 8 bytes is zero-extended, a last partial
// block is zero-filled, so out must hold len rounded up to 8 bytes.
uint32_t Des_Encrypt(const uint8_t* key, uint32_t keyLen, const uint8_t* in, uint32_t len,
                     uint8_t* out);
uint32_t Des_Decrypt(const uint8_t* key, uint32_t keyLen, const uint8_t* in, uint32_t len,
                     uint8_t* out);
