#pragma once
// Products in the SM2 prime field (Montgomery form, as KvSm2Field.h) with the BMI2 and ADX
// instructions, for processors that have them (KvSm2HasMulx()).
//
// mulx leaves the flags alone, so the low and high halves of a row of products go into two
// carry chains at once (adcx on CF, adox on OF). The reduction takes q 2^32 from two shifts,
// not from a product: its four steps run one after the other, and a shift is ready in one
// cycle where the multiplier takes four, which made the whole product about a tenth faster
// (and the square likewise) than a mulx by 2^32 in each step. With gcc the limbs read are named
// as memory operands, not reached through a pointer under a "memory" clobber, so the compiler
// keeps the point formulas' other values in registers across a product (k x P about 4 %
// faster, SM2 decryption about 5 %). Inputs below 2^256 whose product is below p 2^256 (in
// particular any two values below p) give a result below p, in time independent of the values.

#include <cstdint>

#include "crypto/asym/KvFp256.h"

namespace kvsm2f {

// Whether the processor has mulx (BMI2) and adcx/adox (ADX); decided once, at load time.
extern const bool g_hasMulx;

inline bool KvSm2HasMulx() {
    return g_hasMulx;
}

// The limbs of 2^256 - p that are neither 0 nor 1, for the final subtraction below.
constexpr uint64_t kDelta1 = 0x00000000FFFFFFFFull;
constexpr uint64_t kDelta3 = 0x0000000100000000ull;

// How the asm reads the limbs of a and b. An optimising gcc takes each limb as a memory operand
// of its own (see above). clang, and gcc without optimisation (a Debug build), give every memory
// operand an address register of its own and run out of registers for the product, so there the
// limbs are read through the two pointers under a "memory" clobber.
#if defined(__clang__) || !defined(__OPTIMIZE__)
#define KV_SM2_A0 "0(%[pa])"
#define KV_SM2_A1 "8(%[pa])"
#define KV_SM2_A2 "16(%[pa])"
#define KV_SM2_A3 "24(%[pa])"
#define KV_SM2_B0 "0(%[pb])"
#define KV_SM2_B1 "8(%[pb])"
#define KV_SM2_B2 "16(%[pb])"
#define KV_SM2_B3 "24(%[pb])"
#define KV_SM2_MULX_IN_A(x) [pa] "r"((x).w)
#define KV_SM2_MULX_IN_B(x) [pb] "r"((x).w)
#define KV_SM2_MULX_CLOBBERS "rdx", "cc", "memory"
#else
#define KV_SM2_A0 "%[a0]"
#define KV_SM2_A1 "%[a1]"
#define KV_SM2_A2 "%[a2]"
#define KV_SM2_A3 "%[a3]"
#define KV_SM2_B0 "%[b0]"
#define KV_SM2_B1 "%[b1]"
#define KV_SM2_B2 "%[b2]"
#define KV_SM2_B3 "%[b3]"
#define KV_SM2_MULX_IN_A(x) \
    [a0] "m"((x).w[0]), [a1] "m"((x).w[1]), [a2] "m"((x).w[2]), [a3] "m"((x).w[3])
#define KV_SM2_MULX_IN_B(x) \
    [b0] "m"((x).w[0]), [b1] "m"((x).w[1]), [b2] "m"((x).w[2]), [b3] "m"((x).w[3])
#define KV_SM2_MULX_CLOBBERS "rdx", "cc"
#endif

// Montgomery reduction of the 512-bit t0..t7 into t0..t3 (rdx, lo, hi and c are scratch).
// Each step adds q p for q = the lowest limb, which p = -1 mod 2^64 makes exact, and drops
// that limb: with q 2^32 = hi:lo (q << 32 and q >> 32), (x1, x2, x3, 0) + q (2^192 + 1) -
// (lo, hi, lo, hi) taken modulo 2^256, which holds the true value. That is (x1, x2, x3, q)
// less q 2^32 + q 2^160 - q = (lo - q, hi - borrow, lo, hi): one chain of subtractions, where
// adding q first cost a chain of its own (eight operations a step instead of ten, the product
// about a twentieth faster). The borrow of lo - q stops at hi: hi = 0 means q < 2^32, and
// then lo = q 2^32 >= q. The low part l is then at most p and the high part h below p, so
// h + l < 2p, and p comes off when h + l reaches it.
// Both candidates come from l at once: s = h + l, and u = (h + 2^256 - p) + l, whose first
// sum needs only h (below p, so it does not carry) and is made while l is reduced. u carries
// out of 256 bits exactly when h + l >= p, and then its low 256 bits are h + l - p; otherwise
// h + l < p fits in s. Two short chains after the reduction instead of two in a row.
// clang-format off
#define KV_SM2_MULX_REDUCE_STEP(q, x1, x2, x3) \
    "movq %[" q "], %[lo]\n\t"                 \
    "movq %[" q "], %[hi]\n\t"                 \
    "shlq $32, %[lo]\n\t"                      \
    "shrq $32, %[hi]\n\t"                      \
    "movq %[lo], %[c]\n\t"                     \
    "movq %[hi], %%rdx\n\t"                    \
    "subq %[" q "], %[c]\n\t"                  \
    "sbbq $0, %%rdx\n\t"                       \
    "subq %[c], %[" x1 "]\n\t"                 \
    "sbbq %%rdx, %[" x2 "]\n\t"                \
    "sbbq %[lo], %[" x3 "]\n\t"                \
    "sbbq %[hi], %[" q "]\n\t"

#define KV_SM2_MULX_REDUCE                          \
    KV_SM2_MULX_REDUCE_STEP("t0", "t1", "t2", "t3") \
    KV_SM2_MULX_REDUCE_STEP("t1", "t2", "t3", "t0") \
    KV_SM2_MULX_REDUCE_STEP("t2", "t3", "t0", "t1") \
    KV_SM2_MULX_REDUCE_STEP("t3", "t0", "t1", "t2") \
    "movq %[t4], %[lo]\n\t"                      \
    "movq %[t5], %[hi]\n\t"                      \
    "movq %[t6], %[c]\n\t"                       \
    "movq %[t7], %%rdx\n\t"                      \
    "addq $1, %[lo]\n\t"                         \
    "adcq %[d1], %[hi]\n\t"                      \
    "adcq $0, %[c]\n\t"                          \
    "adcq %[d3], %%rdx\n\t"                      \
    "addq %[t0], %[t4]\n\t"                      \
    "adcq %[t1], %[t5]\n\t"                      \
    "adcq %[t2], %[t6]\n\t"                      \
    "adcq %[t3], %[t7]\n\t"                      \
    "addq %[t0], %[lo]\n\t"                      \
    "adcq %[t1], %[hi]\n\t"                      \
    "adcq %[t2], %[c]\n\t"                       \
    "adcq %[t3], %%rdx\n\t"                      \
    "movq %[t4], %[t0]\n\t"                      \
    "movq %[t5], %[t1]\n\t"                      \
    "movq %[t6], %[t2]\n\t"                      \
    "movq %[t7], %[t3]\n\t"                      \
    "cmovcq %[lo], %[t0]\n\t"                    \
    "cmovcq %[hi], %[t1]\n\t"                    \
    "cmovcq %[c], %[t2]\n\t"                     \
    "cmovcq %%rdx, %[t3]\n\t"

// One row of the product: t[r0..r4] += a * (rdx) at limb r0, r4 fresh.
#define KV_SM2_MULX_ROW(r0, r1, r2, r3, r4) \
    "xorl %k[" r4 "], %k[" r4 "]\n\t"       \
    "mulxq " KV_SM2_A0 ", %[lo], %[hi]\n\t"       \
    "adcxq %[lo], %[" r0 "]\n\t"            \
    "adoxq %[hi], %[" r1 "]\n\t"            \
    "mulxq " KV_SM2_A1 ", %[lo], %[hi]\n\t"       \
    "adcxq %[lo], %[" r1 "]\n\t"            \
    "adoxq %[hi], %[" r2 "]\n\t"            \
    "mulxq " KV_SM2_A2 ", %[lo], %[hi]\n\t"      \
    "adcxq %[lo], %[" r2 "]\n\t"            \
    "adoxq %[hi], %[" r3 "]\n\t"            \
    "mulxq " KV_SM2_A3 ", %[lo], %[hi]\n\t"      \
    "adcxq %[lo], %[" r3 "]\n\t"            \
    "adoxq %[hi], %[" r4 "]\n\t"            \
    "movl $0, %k[lo]\n\t"                   \
    "adcxq %[lo], %[" r4 "]\n\t"

#define KV_SM2_MULX_OUTPUTS                                                         \
    [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), \
    [t5] "=&r"(t5), [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi), \
    [c] "=&r"(c)

#define KV_SM2_MULX_CONSTANTS [d1] "m"(kDelta1), [d3] "m"(kDelta3)

// r = a b / R mod p.
__attribute__((always_inline)) inline void MulMulx(KvFe256& r, const KvFe256& a, const KvFe256& b) {
    uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, c;
    __asm__(
        "xorl %k[hi], %k[hi]\n\t"
        "movq " KV_SM2_B0 ", %%rdx\n\t"
        "mulxq " KV_SM2_A0 ", %[t0], %[t1]\n\t"
        "mulxq " KV_SM2_A1 ", %[lo], %[t2]\n\t"
        "adcxq %[lo], %[t1]\n\t"
        "mulxq " KV_SM2_A2 ", %[lo], %[t3]\n\t"
        "adcxq %[lo], %[t2]\n\t"
        "mulxq " KV_SM2_A3 ", %[lo], %[t4]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adcxq %[hi], %[t4]\n\t"
        "movq " KV_SM2_B1 ", %%rdx\n\t"
        KV_SM2_MULX_ROW("t1", "t2", "t3", "t4", "t5")
        "movq " KV_SM2_B2 ", %%rdx\n\t"
        KV_SM2_MULX_ROW("t2", "t3", "t4", "t5", "t6")
        "movq " KV_SM2_B3 ", %%rdx\n\t"
        KV_SM2_MULX_ROW("t3", "t4", "t5", "t6", "t7")
        KV_SM2_MULX_REDUCE
        : KV_SM2_MULX_OUTPUTS
        : KV_SM2_MULX_IN_A(a), KV_SM2_MULX_IN_B(b), KV_SM2_MULX_CONSTANTS
        : KV_SM2_MULX_CLOBBERS);
    r.w[0] = t0;
    r.w[1] = t1;
    r.w[2] = t2;
    r.w[3] = t3;
}

// r = a^2 / R mod p: the six cross products once, doubled, then the four squares.
__attribute__((always_inline)) inline void SqrMulx(KvFe256& r, const KvFe256& a) {
    uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, c;
    __asm__(
        // a0 (a1, a2, a3) at limbs 1..4.
        "movq " KV_SM2_A0 ", %%rdx\n\t"
        "mulxq " KV_SM2_A1 ", %[t1], %[t2]\n\t"
        "mulxq " KV_SM2_A2 ", %[lo], %[t3]\n\t"
        "addq %[lo], %[t2]\n\t"
        "mulxq " KV_SM2_A3 ", %[lo], %[t4]\n\t"
        "adcq %[lo], %[t3]\n\t"
        "adcq $0, %[t4]\n\t"
        // a1 (a2, a3) at limbs 3..5.
        "movq " KV_SM2_A1 ", %%rdx\n\t"
        "xorl %k[t5], %k[t5]\n\t"
        "mulxq " KV_SM2_A2 ", %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adoxq %[hi], %[t4]\n\t"
        "mulxq " KV_SM2_A3 ", %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t4]\n\t"
        "adoxq %[hi], %[t5]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[t5]\n\t"
        // a2 a3 at limbs 5..6.
        "movq " KV_SM2_A2 ", %%rdx\n\t"
        "mulxq " KV_SM2_A3 ", %[lo], %[t6]\n\t"
        "addq %[lo], %[t5]\n\t"
        "adcq $0, %[t6]\n\t"
        // Twice the cross products.
        "xorl %k[t7], %k[t7]\n\t"
        "addq %[t1], %[t1]\n\t"
        "adcq %[t2], %[t2]\n\t"
        "adcq %[t3], %[t3]\n\t"
        "adcq %[t4], %[t4]\n\t"
        "adcq %[t5], %[t5]\n\t"
        "adcq %[t6], %[t6]\n\t"
        "adcq $0, %[t7]\n\t"
        // The squares at limbs 2i, 2i + 1.
        "movq " KV_SM2_A0 ", %%rdx\n\t"
        "mulxq %%rdx, %[t0], %[hi]\n\t"
        "addq %[hi], %[t1]\n\t"
        "movq " KV_SM2_A1 ", %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t2]\n\t"
        "adcq %[hi], %[t3]\n\t"
        "movq " KV_SM2_A2 ", %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t4]\n\t"
        "adcq %[hi], %[t5]\n\t"
        "movq " KV_SM2_A3 ", %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t6]\n\t"
        "adcq %[hi], %[t7]\n\t"
        KV_SM2_MULX_REDUCE
        : KV_SM2_MULX_OUTPUTS
        : KV_SM2_MULX_IN_A(a), KV_SM2_MULX_CONSTANTS
        : KV_SM2_MULX_CLOBBERS);
    r.w[0] = t0;
    r.w[1] = t1;
    r.w[2] = t2;
    r.w[3] = t3;
}

// clang-format on

#undef KV_SM2_MULX_CONSTANTS
#undef KV_SM2_MULX_OUTPUTS
#undef KV_SM2_MULX_ROW
#undef KV_SM2_MULX_REDUCE
#undef KV_SM2_MULX_REDUCE_STEP
#undef KV_SM2_A0
#undef KV_SM2_A1
#undef KV_SM2_A2
#undef KV_SM2_A3
#undef KV_SM2_B0
#undef KV_SM2_B1
#undef KV_SM2_B2
#undef KV_SM2_B3
#undef KV_SM2_MULX_IN_A
#undef KV_SM2_MULX_IN_B
#undef KV_SM2_MULX_CLOBBERS

}  // namespace kvsm2f
