#pragma once
// AES in ECB and CBC through the multiprecision kit's AES.

#include <cstdint>

// family 5, 6 or 7 selects a 16, 24 or 32-byte key. Runs len bytes (a multiple of 16); the IV
// (16 bytes, null = zeros) is only read and the output may be the input. Returns 1 and
// *outLen = len; 0 when the kit refuses the key length, for a null pointer or a length that
// is not a whole number of blocks.
int mrAesEncDec(const uint8_t* key, uint64_t family, const uint8_t* iv, const uint8_t* in,
                uint64_t len, uint8_t* out, uint64_t* outLen, int32_t cbc, uint64_t decrypt);
