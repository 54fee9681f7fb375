#pragma once
// Big numbers as unsigned big-endian byte strings of explicit length, with the argument
// checks the big-number layer (KvBigNum.h) leaves to its callers. Each call runs one
// operation in a kit instance of its own (512 bytes per number at most).
//
// Every pointer must be given and every length be non-zero, moduli and divisors must not be
// zero (0xE0600007). Outputs are written right-aligned as the layer writes them: sums and
// differences in the larger length, products in aLen + bLen, quotients in aLen and
// remainders in bLen, modular results in mLen, XOR in the larger length. Numbers the kit
// cannot hold give 0xE0600002.

#include <cstdint>

#include "platform/base/KvResult.h"

// *carry (*borrow) is 1 when the result wrapped, else 0.
uint32_t KvBnAdd(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen, uint8_t* carry,
                 uint8_t* out);
uint32_t KvBnSub(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen, uint8_t* borrow,
                 uint8_t* out);
uint32_t KvBnMul(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen, uint8_t* out);
uint32_t KvBnDiv(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                 uint8_t* quotient, uint8_t* remainder);
uint32_t KvBnMod(const uint8_t* a, uint32_t aLen, const uint8_t* m, uint32_t mLen, uint8_t* out);
uint32_t KvBnAddMod(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                    const uint8_t* m, uint32_t mLen, uint8_t* out);
uint32_t KvBnSubMod(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                    const uint8_t* m, uint32_t mLen, uint8_t* out);
uint32_t KvBnMulMod(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                    const uint8_t* m, uint32_t mLen, uint8_t* out);
// a must not be zero.
uint32_t KvBnExpMod(const uint8_t* a, uint32_t aLen, const uint8_t* e, uint32_t eLen,
                    const uint8_t* m, uint32_t mLen, uint8_t* out);
// a must not be zero; 0xE0600003 when a has no inverse modulo m.
uint32_t KvBnInvMod(const uint8_t* a, uint32_t aLen, const uint8_t* m, uint32_t mLen, uint8_t* out);
// g = gcd(a, b), x = a^-1 mod b, y = b^-1 mod a, all of len bytes; 0xE0600003 when the GCD is
// not 1 (outputs untouched).
uint32_t KvBnGcd(const uint8_t* a, const uint8_t* b, uint32_t len, uint8_t* x, uint8_t* y,
                 uint8_t* g);
uint32_t KvBnXor(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen, uint8_t* out);
// -1, 0 or 1. A missing number (null or of length 0) sorts below a given one; two missing
// ones are equal.
int32_t KvBnCmp(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen);
// 1 for zero, a null pointer or length 0; else 0.
uint32_t KvBnIsZero(const uint8_t* a, uint32_t len);

// The same with b given as a u32 (taken as 4 big-endian bytes).
uint32_t KvBnAddU32(const uint8_t* a, uint32_t aLen, uint32_t b, uint8_t* carry, uint8_t* out);
uint32_t KvBnSubU32(const uint8_t* a, uint32_t aLen, uint32_t b, uint8_t* borrow, uint8_t* out);
uint32_t KvBnMulU32(const uint8_t* a, uint32_t aLen, uint32_t b, uint8_t* out);
uint32_t KvBnDivU32(const uint8_t* a, uint32_t aLen, uint32_t b, uint8_t* quotient,
                    uint8_t* remainder);
