#pragma once
// SM4 (GB/T 32907) in ECB and CBC.

#include <cstdint>

// SM4 over len bytes (a multiple of 16) with a 16-byte key in ECB or CBC; the IV (16 bytes,
// null = zeros) is only read and the output may be the input. Returns 1 and *outLen = len;
// 0 for a null key, input, output or length pointer, a zero length or a length that is not
// a multiple of 16.
int mrSM4EncDec(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t len,
                uint8_t* out, uint64_t* outLen, uint64_t cbc, uint64_t decrypt);

// The round function T = L(tau(x)).
uint32_t Sm4F(uint32_t x);
