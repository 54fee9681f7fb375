/*
 * Offers big-number arithmetic on big-endian byte strings, each given as a pointer and a length.
 * Most calls check their arguments and hand a lambda to Run, which creates a kit instance,
 * performs one operation of the mrBn layer in it and frees it, so nothing is kept between calls.
 * The comparison and the zero test return their answer directly instead of a status and so do not
 * use Run. The U32 forms turn their integer into four bytes and rely on the general calls for all
 * checks.
 */
#include "base/misc/KvBn.h"

#include "crypto/asym/KvBigNum.h"
#include "crypto/kit/KvMpKit.h"

namespace {

constexpr uint32_t kInstanceBytes = 512;

// One kit instance for the length of a call.
class Instance {
public:
    // Creation can fail without an exception, so get() has to be tested for null before use.
    Instance() : inst_(MpkInstNew(kInstanceBytes)) {}
    ~Instance() { MpkInstFree(&inst_); }
    // A copy would free the same instance a second time.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    MpkInst* get() const { return inst_; }

private:
    MpkInst* inst_;
};

// A length of 0 counts as missing. The number zero has to be passed as at least one zero byte.
bool Given(const uint8_t* p, uint32_t len) {
    return p != nullptr && len != 0;
}

// Guards divisors, moduli and the bases that must not be zero. Given comes first, so mrBnIsZero is
// not reached with a null pointer or an empty string.
bool NonZero(const uint8_t* p, uint32_t len) {
    return Given(p, len) && mrBnIsZero(p, static_cast<int32_t>(len)) == 0;
}

// Runs an operation of the layer in a fresh instance once the arguments passed their checks.
template <typename Op>
uint32_t Run(bool argsOk, Op op) {
    if (!argsOk) {
        return KV_ERR_INVALID_PARAM;
    }
    Instance inst;
    if (inst.get() == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    // The result is computed before `inst` is destroyed, so an operation must not keep the
    // instance pointer beyond its own call.
    return op(inst.get());
}

// The layer's carry or borrow flag (0 or 1) into *flag; anything else is its failure.
uint32_t Flag(uint32_t result, uint8_t* flag) {
    // A carry of 1 becomes KV_OK with *flag 1, while a result of 2 or more goes back unchanged and
    // leaves *flag unwritten.
    if (result > 1) {
        return result;
    }
    *flag = static_cast<uint8_t>(result);
    return KV_OK;
}

// Only this one code is translated, so that callers see unsuitable numbers as invalid data;
// success and other failures pass through.
uint32_t NoInverse(uint32_t result) {
    return result == KV_BN_NO_INVERSE ? KV_ERR_INVALID_DATA : result;
}

using KvModOp = uint32_t (*)(MpkInst*, const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                             const uint8_t*, uint32_t, uint8_t*);

// The two-operand modular calls share their checks.
uint32_t ModOp(KvModOp op, const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
               const uint8_t* m, uint32_t mLen, uint8_t* out) {
    // The operands may be zero and may differ in length, but a zero modulus is refused. Nothing
    // here requires the operands to be below the modulus.
    return Run(Given(a, aLen) && Given(b, bLen) && NonZero(m, mLen) && out != nullptr,
               [&](MpkInst* i) { return op(i, a, aLen, b, bLen, m, mLen, out); });
}

// Most significant byte first and always four bytes: 0x01020304 gives 01 02 03 04, and 5 gives 00
// 00 00 05.
struct U32Bytes {
    explicit U32Bytes(uint32_t v)
        : b{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)} {}
    uint8_t b[4];
};

}  // namespace

uint32_t KvBnAdd(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen, uint8_t* carry,
                 uint8_t* out) {
    return Run(Given(a, aLen) && Given(b, bLen) && carry != nullptr && out != nullptr,
               [&](MpkInst* i) { return Flag(mrBnAdd(i, a, aLen, b, bLen, out), carry); });
}

uint32_t KvBnSub(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen, uint8_t* borrow,
                 uint8_t* out) {
    return Run(Given(a, aLen) && Given(b, bLen) && borrow != nullptr && out != nullptr,
               [&](MpkInst* i) { return Flag(mrBnSub(i, a, aLen, b, bLen, out), borrow); });
}

uint32_t KvBnMul(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen, uint8_t* out) {
    return Run(Given(a, aLen) && Given(b, bLen) && out != nullptr,
               [&](MpkInst* i) { return mrBnMul(i, a, aLen, b, bLen, out); });
}

uint32_t KvBnDiv(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                 uint8_t* quotient, uint8_t* remainder) {
    // Division by zero ends as KV_ERR_INVALID_PARAM before an instance is made. Both outputs are
    // required; KvBnMod gives the remainder alone.
    return Run(Given(a, aLen) && NonZero(b, bLen) && quotient != nullptr && remainder != nullptr,
               [&](MpkInst* i) { return mrBnDiv(i, a, aLen, b, bLen, quotient, remainder); });
}

uint32_t KvBnMod(const uint8_t* a, uint32_t aLen, const uint8_t* m, uint32_t mLen, uint8_t* out) {
    return Run(Given(a, aLen) && NonZero(m, mLen) && out != nullptr,
               [&](MpkInst* i) { return mrBnMod(i, a, aLen, m, mLen, out); });
}

uint32_t KvBnAddMod(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                    const uint8_t* m, uint32_t mLen, uint8_t* out) {
    return ModOp(mrBnAddMod, a, aLen, b, bLen, m, mLen, out);
}

uint32_t KvBnSubMod(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                    const uint8_t* m, uint32_t mLen, uint8_t* out) {
    return ModOp(mrBnSubMod, a, aLen, b, bLen, m, mLen, out);
}

uint32_t KvBnMulMod(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen,
                    const uint8_t* m, uint32_t mLen, uint8_t* out) {
    return ModOp(mrBnMulMod, a, aLen, b, bLen, m, mLen, out);
}

uint32_t KvBnExpMod(const uint8_t* a, uint32_t aLen, const uint8_t* e, uint32_t eLen,
                    const uint8_t* m, uint32_t mLen, uint8_t* out) {
    // Does not go through ModOp because the base must be non-zero here, while the exponent may be
    // zero.
    return Run(NonZero(a, aLen) && Given(e, eLen) && NonZero(m, mLen) && out != nullptr,
               [&](MpkInst* i) { return mrBnExpMod(i, a, aLen, e, eLen, m, mLen, out); });
}

uint32_t KvBnInvMod(const uint8_t* a, uint32_t aLen, const uint8_t* m, uint32_t mLen,
                    uint8_t* out) {
    // Zero is refused as an argument, whereas a number sharing a factor with the modulus has no
    // inverse and is reported as KV_ERR_INVALID_DATA. Modulo 7, the inverse of 3 is 5, as 15
    // leaves 1; modulo 4, 2 has none.
    return Run(NonZero(a, aLen) && NonZero(m, mLen) && out != nullptr,
               [&](MpkInst* i) { return NoInverse(mrBnInvMod(i, a, aLen, m, mLen, out)); });
}

uint32_t KvBnGcd(const uint8_t* a, const uint8_t* b, uint32_t len, uint8_t* x, uint8_t* y,
                 uint8_t* g) {
    // One length serves both inputs, so the shorter number needs leading zero bytes.
    return Run(Given(a, len) && Given(b, len) && x != nullptr && y != nullptr && g != nullptr,
               [&](MpkInst* i) { return NoInverse(mrBnGCD(i, a, b, len, x, y, g)); });
}

uint32_t KvBnXor(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen, uint8_t* out) {
    return Run(Given(a, aLen) && Given(b, bLen) && out != nullptr,
               [&](MpkInst* i) { return mrBnXor(i, a, aLen, b, bLen, out); });
}

int32_t KvBnCmp(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen) {
    // A missing number sorts below any given one, even below a given zero, and two missing numbers
    // are equal.
    if (!Given(a, aLen)) {
        return Given(b, bLen) ? -1 : 0;
    }
    if (!Given(b, bLen)) {
        return 1;
    }
    Instance inst;
    return inst.get() == nullptr ? 0 : static_cast<int32_t>(mrBnCmp(inst.get(), a, aLen, b, bLen));
}

uint32_t KvBnIsZero(const uint8_t* a, uint32_t len) {
    // A missing number counts as zero, which agrees with NonZero refusing it.
    return Given(a, len) ? mrBnIsZero(a, static_cast<int32_t>(len)) : 1;
}

uint32_t KvBnAddU32(const uint8_t* a, uint32_t aLen, uint32_t b, uint8_t* carry, uint8_t* out) {
    const U32Bytes v(b);
    // The second operand has length 4 however small `b` is, so `out` must suit a four-byte operand
    // even when `a` is shorter.
    return KvBnAdd(a, aLen, v.b, sizeof v.b, carry, out);
}

uint32_t KvBnSubU32(const uint8_t* a, uint32_t aLen, uint32_t b, uint8_t* borrow, uint8_t* out) {
    const U32Bytes v(b);
    return KvBnSub(a, aLen, v.b, sizeof v.b, borrow, out);
}

uint32_t KvBnMulU32(const uint8_t* a, uint32_t aLen, uint32_t b, uint8_t* out) {
    const U32Bytes v(b);
    return KvBnMul(a, aLen, v.b, sizeof v.b, out);
}

uint32_t KvBnDivU32(const uint8_t* a, uint32_t aLen, uint32_t b, uint8_t* quotient,
                    uint8_t* remainder) {
    // With `b` 0 the four zero bytes fail the divisor check in KvBnDiv. The remainder comes back
    // as bytes, not as an integer.
    const U32Bytes v(b);
    return KvBnDiv(a, aLen, v.b, sizeof v.b, quotient, remainder);
}
