/*
 * Does big-number arithmetic for callers that hold their numbers as byte strings. A typical call
 * takes a CKvBigNums holder, loads the operands through Load2, runs an Mpk operation and writes
 * the result at a width fixed by the operand lengths. The holder frees its numbers when the
 * function returns, on failure paths too. Modular add, subtract, multiply and exponentiation share
 * ModOp3. Return codes are not uniform: some functions report a carry or borrow, or have their own
 * failure value, so a caller must read them function by function.
 */
#include "crypto/asym/KvBigNum.h"

#include <algorithm>

#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"

// One failed allocation leaves ok_ false for good, while the loop goes on so that the slots the
// destructor walks have been set. Users must check Ok() before touching a number. A count above
// kMax is cut to kMax.
CKvBigNums::CKvBigNums(int count) : count_(std::min(count, kMax)) {
    for (int i = 0; i < count_; ++i) {
        nums_[i] = MpkNew();
        ok_ = ok_ && nums_[i] != nullptr;
    }
}

CKvBigNums::~CKvBigNums() {
    for (int i = 0; i < count_; ++i) {
        MpkFree(&nums_[i]);
    }
}

// A negative length is refused before the cast, which would turn -1 into 4294967295.
bool Bin2Big(MpkInst* inst, const uint8_t* bytes, int32_t len, BIGNUM* out) {
    return len >= 0 && MpkFromBytes(inst, bytes, static_cast<uint32_t>(len), out);
}

bool Big2Bin(MpkInst*, const BIGNUM* a, int32_t len, uint8_t* out) {
    return len >= 0 && MpkToBytes(a, out, static_cast<uint32_t>(len));
}

// Drops the result of MpkToBytes, so unlike with Big2Bin the caller is not told when the number
// does not fit.
void Big2BinWithTruncation(MpkInst*, const BIGNUM* a, uint32_t len, uint8_t* out) {
    MpkToBytes(a, out, len);
}

void BigFree(BIGNUM** a) {
    if (a != nullptr) {
        MpkFree(a);
    }
}

uint32_t BigGetRand(MpkInst*, const BIGNUM* max, BIGNUM* out) {
    return MpkRandBelow(max, out);
}

namespace {

// Loads a and b into the first two numbers of the holder.
bool Load2(MpkInst* inst, const CKvBigNums& n, const uint8_t* a, uint32_t aLen, const uint8_t* b,
           uint32_t bLen) {
    // Ok() has to come first, since the loads write into the numbers. The holder needs room for at
    // least two.
    return n.Ok() && MpkFromBytes(inst, a, aLen, n[0]) && MpkFromBytes(inst, b, bLen, n[1]);
}

enum class ModOp { kAdd, kSub, kMul, kExp };

// Slots 0 and 1 hold the operands, 2 the modulus and 3 the result. The output is mLen bytes wide,
// enough for a value below the modulus.
uint32_t ModOp3(MpkInst* inst, ModOp op, const uint8_t* a, uint32_t aLen, const uint8_t* b,
                uint32_t bLen, const uint8_t* m, uint32_t mLen, uint8_t* out) {
    CKvBigNums n(4);
    if (!Load2(inst, n, a, aLen, b, bLen) || !MpkFromBytes(inst, m, mLen, n[2])) {
        return KV_ERR_NO_MEMORY;
    }
    bool ok = false;
    switch (op) {
        case ModOp::kAdd:
            ok = MpkModAdd(inst, n[0], n[1], n[2], n[3]);
            break;
        case ModOp::kSub:
            ok = MpkModSub(inst, n[0], n[1], n[2], n[3]);
            break;
        case ModOp::kMul:
            ok = MpkModMul(inst, n[0], n[1], n[2], n[3]);
            break;
        case ModOp::kExp:
            ok = MpkModExp(inst, n[0], n[1], n[2], n[3]);
            break;
    }
    if (!ok) {
        // A failed subtraction has its own code; the other operations report KV_ERR_NO_MEMORY
        // whatever the cause, as a failed load does.
        return op == ModOp::kSub ? 0xFFFFFFFF : KV_ERR_NO_MEMORY;
    }
    MpkToBytes(n[3], out, mLen);
    return KV_OK;
}

}  // namespace

// Returns the carry: 0 when the sum fits the longer operand's length, 1 when it does not. 0xFF +
// 0x01 in one byte is 0x100 and returns 1.
uint32_t mrBnAdd(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                 uint8_t* out) {
    CKvBigNums n(3);
    if (!Load2(inst, n, a, aLen, b, bLen) || !MpkAdd(n[0], n[1], n[2])) {
        return KV_ERR_NO_MEMORY;
    }
    const uint32_t len = std::max(aLen, bLen);
    return MpkToBytes(n[2], out, len) ? 0 : 1;
}

// Returns 0, 1 for a borrow, or 2 for a failure. For 0x03 - 0x05 in one byte it computes 3 + 256 -
// 5 = 254, writes 0xFE and returns 1.
uint32_t mrBnSub(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                 uint8_t* out) {
    CKvBigNums n(4);
    if (!Load2(inst, n, a, aLen, b, bLen)) {
        return 2;
    }
    const uint32_t len = std::max(aLen, bLen);
    // Must be decided before the wrap below, which overwrites the first operand.
    const bool borrow = MpkCompare(n[0], n[1]) < 0;
    if (borrow) {
        // a + 256^L - b: the two's-complement difference in L bytes.
        if (!MpkSetWord(n[2], 1) || !MpkShift(n[2], static_cast<int32_t>(8 * len), n[3]) ||
            !MpkAdd(n[0], n[3], n[0])) {
            return 2;
        }
    }
    if (!MpkSub(n[0], n[1], n[2])) {
        return 2;
    }
    MpkToBytes(n[2], out, len);
    return borrow ? 1 : 0;
}

uint32_t mrBnMul(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                 uint8_t* out) {
    CKvBigNums n(3);
    if (!Load2(inst, n, a, aLen, b, bLen) || !MpkMul(inst, n[0], n[1], n[2])) {
        return KV_ERR_NO_MEMORY;
    }
    // A product never needs more than the two lengths together: 0xFF * 0xFF is 0xFE01, two bytes.
    // The output must have that room.
    MpkToBytes(n[2], out, aLen + bLen);
    return KV_OK;
}

uint32_t mrBnDiv(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                 uint8_t* quotient, uint8_t* remainder) {
    CKvBigNums n(4);
    if (!Load2(inst, n, a, aLen, b, bLen) || !MpkDivMod(inst, n[0], n[1], n[2], n[3])) {
        return KV_ERR_NO_MEMORY;
    }
    // The quotient is at most a and the remainder is below b, so the operand lengths are wide
    // enough for both.
    MpkToBytes(n[2], quotient, aLen);
    MpkToBytes(n[3], remainder, bLen);
    return KV_OK;
}

uint32_t mrBnMod(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* m, uint32_t mLen,
                 uint8_t* out) {
    CKvBigNums n(3);
    if (!Load2(inst, n, a, aLen, m, mLen) || !MpkMod(inst, n[0], n[1], n[2])) {
        return KV_ERR_NO_MEMORY;
    }
    MpkToBytes(n[2], out, mLen);
    return KV_OK;
}

uint32_t mrBnAddMod(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                    const uint8_t* m, uint32_t mLen, uint8_t* out) {
    return ModOp3(inst, ModOp::kAdd, a, aLen, b, bLen, m, mLen, out);
}

uint32_t mrBnSubMod(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                    const uint8_t* m, uint32_t mLen, uint8_t* out) {
    return ModOp3(inst, ModOp::kSub, a, aLen, b, bLen, m, mLen, out);
}

uint32_t mrBnMulMod(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                    const uint8_t* m, uint32_t mLen, uint8_t* out) {
    return ModOp3(inst, ModOp::kMul, a, aLen, b, bLen, m, mLen, out);
}

uint32_t mrBnExpMod(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* e, uint32_t eLen,
                    const uint8_t* m, uint32_t mLen, uint8_t* out) {
    return ModOp3(inst, ModOp::kExp, a, aLen, e, eLen, m, mLen, out);
}

uint32_t mrBnInvMod(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* m, uint32_t mLen,
                    uint8_t* out) {
    CKvBigNums n(3);
    if (!Load2(inst, n, a, aLen, m, mLen)) {
        return KV_ERR_NO_MEMORY;
    }
    // Failure here is reported as a missing inverse, apart from the load failure above.
    if (!MpkModInverse(inst, n[0], n[1], n[2])) {
        return KV_BN_NO_INVERSE;
    }
    MpkToBytes(n[2], out, mLen);
    return KV_OK;
}

// For coprime a and b gives x = a^-1 mod b, y = b^-1 mod a and g = 1; otherwise it returns
// KV_BN_NO_INVERSE and writes nothing. Both inverses are non-negative residues, not the signed
// pair with ax + by = 1: for a = 3 and b = 5, x and y are both 2.
uint32_t mrBnGCD(MpkInst* inst, const uint8_t* a, const uint8_t* b, uint32_t len, uint8_t* x,
                 uint8_t* y, uint8_t* g) {
    CKvBigNums n(5);
    if (!Load2(inst, n, a, len, b, len) || !MpkGcd(inst, n[0], n[1], n[2])) {
        return KV_ERR_NO_MEMORY;
    }
    if (!MpkIsOne(n[2])) {
        return KV_BN_NO_INVERSE;
    }
    // A modulus of 1 has the single residue 0.
    if (MpkIsOne(n[1])) {
        MpkSetWord(n[3], 0);
    } else if (!MpkModInverse(inst, n[0], n[1], n[3])) {
        return KV_ERR_NO_MEMORY;
    }
    // The same special case the other way round, where a is the modulus.
    if (MpkIsOne(n[0])) {
        MpkSetWord(n[4], 0);
    } else if (!MpkModInverse(inst, n[1], n[0], n[4])) {
        return KV_ERR_NO_MEMORY;
    }
    MpkToBytes(n[3], x, len);
    MpkToBytes(n[4], y, len);
    MpkToBytes(n[2], g, len);
    return KV_OK;
}

uint32_t mrBnCmp(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen) {
    CKvBigNums n(2);
    if (!Load2(inst, n, a, aLen, b, bLen)) {
        return 0;
    }
    // The sign survives as a large unsigned value, so callers cast back to signed to test for
    // less. Numbers compare by value: leading zero bytes make no difference.
    return static_cast<uint32_t>(MpkCompare(n[0], n[1]));
}

// Operands of unequal length line up at their low ends: 0x0102 with 0x01 gives 0x0103.
uint32_t mrBnXor(MpkInst* inst, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                 uint8_t* out) {
    CKvBigNums n(3);
    if (!Load2(inst, n, a, aLen, b, bLen) || !MpkXor(n[0], n[1], n[2])) {
        return KV_ERR_NO_MEMORY;
    }
    MpkToBytes(n[2], out, std::max(aLen, bLen));
    return KV_OK;
}

// ORs the bytes together without an early exit, so the loop count depends on the length and not on
// the contents. A length of zero or below gives 1.
uint32_t mrBnIsZero(const uint8_t* a, int32_t len) {
    uint8_t acc = 0;
    for (int32_t i = 0; i < len; ++i) {
        acc |= a[i];
    }
    return acc == 0 ? 1 : 0;
}

uint32_t mrBnGetRealLen(MpkInst*, const BIGNUM* a) {
    // Rounds bits up to bytes: 9 bits need 2 bytes.
    return a == nullptr ? 0 : (MpkBits(a) + 7) / 8;
}

// Leading zeros do not count: the bytes 0x00 0x05 give 3.
uint32_t mrBnGetRealBitLen(MpkInst* inst, const uint8_t* a, int32_t len) {
    CKvBigNums n(1);
    if (!n.Ok() || !Bin2Big(inst, a, len, n[0])) {
        return 0;
    }
    return MpkBits(n[0]);
}
