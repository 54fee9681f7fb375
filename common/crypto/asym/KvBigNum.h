#pragma once
// Big numbers as big-endian byte strings of explicit length, over the kit.
//
// Every function takes the caller's kit instance, converts its arguments into kit numbers,
// computes and writes the result right-aligned (zero-filled on the left) in the stated
// length. The functions trust their arguments: lengths describe the buffers, outputs hold the
// stated lengths, moduli and divisors are not zero. Besides the mathematical results listed
// below, a function whose kit numbers cannot be made returns KV_ERR_NO_MEMORY.

#include <openssl/bn.h>

#include <cstdint>

#include "crypto/kit/KvMpKit.h"
#include "platform/base/KvResult.h"

constexpr uint32_t KV_BN_NO_INVERSE = 7;  // the GCD is not 1

// out = (a + b) mod 256^L, L = the larger length; 1 when the sum did not fit (carry), else 0.
uint32_t mrBnAdd(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                 uint8_t* out);
// out = (a - b) mod 256^L, L = the larger length; 1 when a < b (borrow), else 0.
uint32_t mrBnSub(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                 uint8_t* out);
// out = a x b in aLen + bLen bytes.
uint32_t mrBnMul(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                 uint8_t* out);
// Quotient in aLen bytes, remainder in bLen bytes.
uint32_t mrBnDiv(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                 uint8_t* quotient, uint8_t* remainder);
// Results modulo m in mLen bytes (non-negative residues).
uint32_t mrBnMod(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* m, uint32_t mLen,
                 uint8_t* out);
uint32_t mrBnAddMod(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                    const uint8_t* m, uint32_t mLen, uint8_t* out);
uint32_t mrBnSubMod(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                    const uint8_t* m, uint32_t mLen, uint8_t* out);
uint32_t mrBnMulMod(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                    const uint8_t* m, uint32_t mLen, uint8_t* out);
uint32_t mrBnExpMod(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* e, uint32_t eLen,
                    const uint8_t* m, uint32_t mLen, uint8_t* out);
// out = a^-1 mod m; KV_BN_NO_INVERSE (out untouched) when gcd(a, m) is not 1.
uint32_t mrBnInvMod(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* m, uint32_t mLen,
                    uint8_t* out);
// Extended GCD of a and b (both len bytes): g = gcd(a, b) and the coefficients reduced to
// their non-negative residues, x = a^-1 mod b and y = b^-1 mod a (so a x = 1 mod b and
// b y = 1 mod a), each written in len bytes. 0 when the GCD is 1, else KV_BN_NO_INVERSE
// (outputs untouched).
uint32_t mrBnGCD(MpkInst* inst, const uint8_t* a, const uint8_t* b, uint32_t len, uint8_t* x,
                 uint8_t* y, uint8_t* g);
// -1, 0 or 1 (as a u32) as a compares with b.
uint32_t mrBnCmp(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen);
// Bitwise XOR written in the larger length.
uint32_t mrBnXor(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                 uint8_t* out);
// 1 when every byte is zero (also for length 0), else 0.
uint32_t mrBnIsZero(const uint8_t* a, int32_t len);
// (bit length + 7) / 8 of a kit number; 0 for null.
uint32_t mrBnGetRealLen(MpkInst* inst, const BIGNUM* a);
// Bit length of a byte string.
uint32_t mrBnGetRealBitLen(MpkInst* inst, const uint8_t* a, int32_t len);

// Conversions between byte strings and kit numbers; false when the number cannot be loaded
// (longer than the instance allows, or memory short).
bool Bin2Big(MpkInst* inst, const uint8_t* bytes, int32_t len, BIGNUM* out);
// Exactly len bytes, right-aligned; false when the number does not fit (its low bytes are
// written).
bool Big2Bin(MpkInst* inst, const BIGNUM* a, int32_t len, uint8_t* out);
// The number's low len bytes (a longer number loses its high bytes).
void Big2BinWithTruncation(MpkInst* inst, const BIGNUM* a, uint32_t len, uint8_t* out);
// Frees (and clears) the number when not null and nulls the pointer.
void BigFree(BIGNUM** a);
// out = a uniform random number with 0 <= out < max, every bit from the random pool:
// 0, KV_ERR_RANDOM when the pool has no entropy, KV_ERR_INVALID_PARAM for max = 0.
uint32_t BigGetRand(MpkInst* inst, const BIGNUM* max, BIGNUM* out);

// A handful of kit numbers that are freed and cleared together when the holder goes out of
// scope, so that every early return releases them.
class CKvBigNums {
public:
    static constexpr int kMax = 12;
    explicit CKvBigNums(int count);
    ~CKvBigNums();
    CKvBigNums(const CKvBigNums&) = delete;
    CKvBigNums& operator=(const CKvBigNums&) = delete;

    bool Ok() const { return ok_; }
    BIGNUM* operator[](int i) const { return nums_[i]; }

private:
    BIGNUM* nums_[kMax] = {};
    int count_;
    bool ok_ = true;
};
