#pragma once
// SHA-1 (FIPS 180) with the interface of RFC 3174: the bit count is kept in two words and an
// overflowing message marks the context corrupted; after SHA1Result the context stays computed
// until SHA1Reset, giving the same digest again and refusing further input.

#include <cstdint>

enum : int {
    shaSuccess = 0,
    shaNull = 1,          // a null argument
    shaInputTooLong = 2,  // the message passed 2^64 - 1 bits
    shaStateError = 3,    // input after the result
};

struct SHA1Context {
    uint32_t Intermediate_Hash[5];
    uint32_t Length_Low;  // bits
    uint32_t Length_High;
    int16_t Message_Block_Index;
    uint8_t Message_Block[64];
    int Computed;
    int Corrupted;
};

int SHA1Reset(SHA1Context* ctx);
// A zero length succeeds at once, also for a null context.
int SHA1Input(SHA1Context* ctx, const uint8_t* data, unsigned int length);
int SHA1Result(SHA1Context* ctx, uint8_t digest[20]);
