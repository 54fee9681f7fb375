#pragma once
// SM3 (GB/T 32905, GM/T 0004). SM3_Final writes the 32-byte digest big-endian and wipes the
// context.

#include <cstdint>

struct SM3_CONTEXT {
    uint32_t state[8];
    uint32_t countLow;  // bits
    uint32_t countHigh;
    uint8_t buffer[64];
};

void SM3_Init(SM3_CONTEXT* ctx);
void SM3_Update(SM3_CONTEXT* ctx, const uint8_t* data, unsigned int len);
void SM3_Final(SM3_CONTEXT* ctx, uint8_t digest[32]);
