#pragma once
// SHA-256 (FIPS 180-4). SHA256_Final writes the digest, sets its length and wipes the context.

#include <cstdint>

struct SHA256_SOFT_TAG {
    uint32_t state[8];
    uint32_t countLow;  // bits
    uint32_t countHigh;
    uint8_t buffer[64];
};

void SHA256_Initial(SHA256_SOFT_TAG* ctx);
void SHA256_Update(SHA256_SOFT_TAG* ctx, const uint8_t* data, unsigned int len);
void SHA256_Final(SHA256_SOFT_TAG* ctx, uint8_t digest[32], unsigned int* digestLen);
