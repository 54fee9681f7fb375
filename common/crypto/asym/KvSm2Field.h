#pragma once
// Arithmetic modulo the SM2 prime p = 2^256 - 2^224 - 2^96 + 2^64 - 1, in Montgomery form
// (R = 2^256) on four 64-bit limbs.
//
// The prime's shape makes Montgomery reduction free of multiplications: p = -1 mod 2^64, so
// each reduction step's quotient digit is the low limb itself, and adding q p comes down to
// shifts and subtractions. Inputs and outputs are below p; every function runs in time
// independent of the values, so coordinates of secret multiples may pass through.

#include <x86intrin.h>

#include <cstdint>

#include "crypto/asym/KvFp256.h"
#include "crypto/asym/KvModInv.h"
#include "crypto/asym/KvSm2FieldMulx.h"

namespace kvsm2f {

using kvfp::u128;
using kvfp::ull;

constexpr uint64_t kP[4] = {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull,
                            0xFFFFFFFEFFFFFFFFull};
// R mod p: 1 in Montgomery form.
constexpr KvFe256 kOne = {{1, 0x00000000FFFFFFFFull, 0, 0x0000000100000000ull}};
// R^2 mod p, to move numbers into Montgomery form.
constexpr KvFe256 kRR = {
    {0x0000000200000003ull, 0x00000002FFFFFFFFull, 0x0000000100000001ull, 0x0000000400000002ull}};

// R^3 mod p, to bring the binary GCD's plain inverse of a Montgomery number back to it.
constexpr KvFe256 kRRR = {
    {0x0000001200000016ull, 0x0000000EFFFFFFF8ull, 0x0000000A0000000Cull, 0x0000001B00000009ull}};

// 2^256 - p: adding it and dropping the carry subtracts p.
constexpr uint64_t kDelta[4] = {1, 0x00000000FFFFFFFFull, 0, 0x0000000100000000ull};

// r = (a + b) mod p for a below p and any b below 2^256 with a + b < 2p: both a + b and
// (a + 2^256 - p) + b are formed, the second's carry telling whether a + b reached p. The
// first half of the second chain needs only a, so the two chains overlap.
__attribute__((always_inline)) inline void AddReduce(KvFe256& r, const uint64_t a[4],
                                                     const uint64_t b[4]) {
    ull s[4], e[4], t[4];
    unsigned char c = _addcarry_u64(0, a[0], b[0], &s[0]);
    c = _addcarry_u64(c, a[1], b[1], &s[1]);
    c = _addcarry_u64(c, a[2], b[2], &s[2]);
    _addcarry_u64(c, a[3], b[3], &s[3]);
    c = _addcarry_u64(0, a[0], kDelta[0], &e[0]);
    c = _addcarry_u64(c, a[1], kDelta[1], &e[1]);
    c = _addcarry_u64(c, a[2], kDelta[2], &e[2]);
    _addcarry_u64(c, a[3], kDelta[3], &e[3]);  // no carry: a < p
    c = _addcarry_u64(0, e[0], b[0], &t[0]);
    c = _addcarry_u64(c, e[1], b[1], &t[1]);
    c = _addcarry_u64(c, e[2], b[2], &t[2]);
    c = _addcarry_u64(c, e[3], b[3], &t[3]);
    kvfp::CondSelect(r, c, t, s);
}

// r from four limbs held in registers by the assembly below.
__attribute__((always_inline)) inline void Put(KvFe256& r, uint64_t s0, uint64_t s1, uint64_t s2,
                                               uint64_t s3) {
    r.w[0] = s0;
    r.w[1] = s1;
    r.w[2] = s2;
    r.w[3] = s3;
}

// r = (a + b) mod p, under AddReduce's terms: a + b, then that sum + 2^256 - p (limbs 1,
// 2^32 - 1, 0, 2^32), whose carry or the first sum's says p comes off. Two chains and one
// selection, all on registers, take about two thirds of the time of AddReduce's three here,
// and sums are the most frequent step of the point formulas.
__attribute__((always_inline)) inline void Add(KvFe256& r, const KvFe256& a, const KvFe256& b) {
    uint64_t s0 = a.w[0], s1 = a.w[1], s2 = a.w[2], s3 = a.w[3], t0, t1, t2, t3, c, k;
    __asm__(
        "addq %[b0], %[s0]\n\t"
        "adcq %[b1], %[s1]\n\t"
        "adcq %[b2], %[s2]\n\t"
        "adcq %[b3], %[s3]\n\t"
        "sbbq %[c], %[c]\n\t"  // -1 when the sum carried out
        "movl $0xFFFFFFFF, %k[k]\n\t"
        "movq %[s0], %[t0]\n\t"
        "movq %[s1], %[t1]\n\t"
        "movq %[s2], %[t2]\n\t"
        "movq %[s3], %[t3]\n\t"
        "addq $1, %[t0]\n\t"
        "adcq %[k], %[t1]\n\t"
        "leaq 1(%[k]), %[k]\n\t"  // 2^32, flags untouched
        "adcq $0, %[t2]\n\t"
        "adcq %[k], %[t3]\n\t"
        "adcq $0, %[c]\n\t"  // not zero exactly when one of the two carried
        "cmovnzq %[t0], %[s0]\n\t"
        "cmovnzq %[t1], %[s1]\n\t"
        "cmovnzq %[t2], %[s2]\n\t"
        "cmovnzq %[t3], %[s3]"
        : [s0] "+&r"(s0), [s1] "+&r"(s1), [s2] "+&r"(s2), [s3] "+&r"(s3), [t0] "=&r"(t0),
          [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [c] "=&r"(c), [k] "=&r"(k)
        : [b0] "rm"(b.w[0]), [b1] "rm"(b.w[1]), [b2] "rm"(b.w[2]), [b3] "rm"(b.w[3])
        : "cc");
    Put(r, s0, s1, s2, s3);
}

// s0..s3 += p when m is all ones, nothing when it is zero (m1, m3 scratch): the limbs of p
// are m, m & (p1), m, m & (p3).
// clang-format off
#define KV_SM2_ADD_P_MASKED                       \
    "movabsq $0xFFFFFFFF00000000, %[m1]\n\t"     \
    "movabsq $0xFFFFFFFEFFFFFFFF, %[m3]\n\t"     \
    "andq %[m], %[m1]\n\t"                       \
    "andq %[m], %[m3]\n\t"                       \
    "addq %[m], %[s0]\n\t"                       \
    "adcq %[m1], %[s1]\n\t"                      \
    "adcq %[m], %[s2]\n\t"                       \
    "adcq %[m3], %[s3]\n\t"
// clang-format on
static_assert(kP[0] == ~0ull && kP[2] == ~0ull && kP[1] == 0xFFFFFFFF00000000ull &&
                  kP[3] == 0xFFFFFFFEFFFFFFFFull,
              "the limbs of p in the assembly");

// r = (a - b) mod p: a - b, plus p when that borrowed. The borrow becomes a mask that picks
// p's limbs, so one carry chain adds it back without a second difference and a selection;
// the compiler's form of it goes through memory, hence the assembly.
__attribute__((always_inline)) inline void Sub(KvFe256& r, const KvFe256& a, const KvFe256& b) {
    uint64_t s0 = a.w[0], s1 = a.w[1], s2 = a.w[2], s3 = a.w[3], m, m1, m3;
    __asm__(
        "subq %[b0], %[s0]\n\t"
        "sbbq %[b1], %[s1]\n\t"
        "sbbq %[b2], %[s2]\n\t"
        "sbbq %[b3], %[s3]\n\t"
        "sbbq %[m], %[m]\n\t"  // all ones when a < b
        KV_SM2_ADD_P_MASKED
        : [s0] "+&r"(s0), [s1] "+&r"(s1), [s2] "+&r"(s2), [s3] "+&r"(s3), [m] "=&r"(m),
          [m1] "=&r"(m1), [m3] "=&r"(m3)
        : [b0] "rm"(b.w[0]), [b1] "rm"(b.w[1]), [b2] "rm"(b.w[2]), [b3] "rm"(b.w[3])
        : "cc");
    Put(r, s0, s1, s2, s3);
}

// r = a / 2 mod p: a, or a + p when a is odd, shifted right by one with the carry on top. In
// assembly, so that the shifts stay on registers: the compiler's vector form of them reloads
// the sum as 16-byte words just stored as 8-byte ones, which stalls on store forwarding.
__attribute__((always_inline)) inline void Half(KvFe256& r, const KvFe256& a) {
    uint64_t s0 = a.w[0], s1 = a.w[1], s2 = a.w[2], s3 = a.w[3], m, m1, m3;
    __asm__(
        "movq %[s0], %[m]\n\t"
        "andq $1, %[m]\n\t"
        "negq %[m]\n\t"  // all ones when a is odd
        KV_SM2_ADD_P_MASKED
        "sbbq %[m], %[m]\n\t"  // the carry as all ones
        "shlq $63, %[m]\n\t"
        "movq %[s1], %[m1]\n\t"
        "shlq $63, %[m1]\n\t"
        "shrq $1, %[s0]\n\t"
        "orq %[m1], %[s0]\n\t"
        "movq %[s2], %[m1]\n\t"
        "shlq $63, %[m1]\n\t"
        "shrq $1, %[s1]\n\t"
        "orq %[m1], %[s1]\n\t"
        "movq %[s3], %[m1]\n\t"
        "shlq $63, %[m1]\n\t"
        "shrq $1, %[s2]\n\t"
        "orq %[m1], %[s2]\n\t"
        "shrq $1, %[s3]\n\t"
        "orq %[m], %[s3]"
        : [s0] "+&r"(s0), [s1] "+&r"(s1), [s2] "+&r"(s2), [s3] "+&r"(s3), [m] "=&r"(m),
          [m1] "=&r"(m1), [m3] "=&r"(m3)
        :
        : "cc");
    Put(r, s0, s1, s2, s3);
}

#undef KV_SM2_ADD_P_MASKED

__attribute__((always_inline)) inline void Neg(KvFe256& r, const KvFe256& a) {
    const KvFe256 zero = {{0, 0, 0, 0}};
    Sub(r, zero, a);
}

// One Montgomery step on (t0..t3): (t + t0 p) / 2^64. With q = t0, q p / 2^64 without the
// cancelled low limb is q (2^192 + 1) - q (2^160 + 2^32), and that plus t / 2^64 stays below
// 2^256.
__attribute__((always_inline)) inline void ReduceStep(ull& t0, ull& t1, ull& t2, ull& t3) {
    const uint64_t q = t0;
    const uint64_t lo = q << 32;
    const uint64_t hi = q >> 32;
    ull v0, v1, v2, v3;
    unsigned char b = _subborrow_u64(0, q, lo, &v0);
    b = _subborrow_u64(b, 0, hi, &v1);
    b = _subborrow_u64(b, 0, lo, &v2);
    _subborrow_u64(b, q, hi, &v3);
    unsigned char c = _addcarry_u64(0, t1, v0, &t0);
    c = _addcarry_u64(c, t2, v1, &t1);
    c = _addcarry_u64(c, t3, v2, &t2);
    _addcarry_u64(c, 0, v3, &t3);
}

// r = t / R mod p for a 512-bit t below p 2^256: the low half reduces to at most p, the high
// half is below p, so one subtraction finishes.
__attribute__((always_inline)) inline void ReduceWide(KvFe256& r, const ull t[8]) {
    ull l0 = t[0], l1 = t[1], l2 = t[2], l3 = t[3];
    ReduceStep(l0, l1, l2, l3);
    ReduceStep(l0, l1, l2, l3);
    ReduceStep(l0, l1, l2, l3);
    ReduceStep(l0, l1, l2, l3);
    const uint64_t hi[4] = {t[4], t[5], t[6], t[7]};
    const uint64_t u[4] = {l0, l1, l2, l3};
    AddReduce(r, hi, u);
}

inline ull Lo(u128 v) {
    return static_cast<ull>(v);
}
inline ull Hi(u128 v) {
    return static_cast<ull>(v >> 64);
}

// r = a b / R mod p without BMI2 and ADX. Out of line, so that the processors that have them
// do not carry this copy in every caller.
__attribute__((noinline)) inline void MulPortable(KvFe256& r, const KvFe256& a, const KvFe256& b) {
    ull t[8];
    {
        const uint64_t bi = b.w[0];
        const u128 p0 = static_cast<u128>(a.w[0]) * bi, p1 = static_cast<u128>(a.w[1]) * bi;
        const u128 p2 = static_cast<u128>(a.w[2]) * bi, p3 = static_cast<u128>(a.w[3]) * bi;
        t[0] = Lo(p0);
        unsigned char c = _addcarry_u64(0, Hi(p0), Lo(p1), &t[1]);
        c = _addcarry_u64(c, Hi(p1), Lo(p2), &t[2]);
        c = _addcarry_u64(c, Hi(p2), Lo(p3), &t[3]);
        _addcarry_u64(c, Hi(p3), 0, &t[4]);
    }
    // Each row adds a b_i at limb i: the low halves in one carry chain, the high halves in
    // another, so that the two overlap.
    for (int i = 1; i < 4; ++i) {
        const uint64_t bi = b.w[i];
        const u128 p0 = static_cast<u128>(a.w[0]) * bi, p1 = static_cast<u128>(a.w[1]) * bi;
        const u128 p2 = static_cast<u128>(a.w[2]) * bi, p3 = static_cast<u128>(a.w[3]) * bi;
        unsigned char c = _addcarry_u64(0, t[i], Lo(p0), &t[i]);
        c = _addcarry_u64(c, t[i + 1], Lo(p1), &t[i + 1]);
        c = _addcarry_u64(c, t[i + 2], Lo(p2), &t[i + 2]);
        c = _addcarry_u64(c, t[i + 3], Lo(p3), &t[i + 3]);
        ull top = c;
        c = _addcarry_u64(0, t[i + 1], Hi(p0), &t[i + 1]);
        c = _addcarry_u64(c, t[i + 2], Hi(p1), &t[i + 2]);
        c = _addcarry_u64(c, t[i + 3], Hi(p2), &t[i + 3]);
        _addcarry_u64(c, top, Hi(p3), &t[i + 4]);
    }
    ReduceWide(r, t);
}

// r = a^2 / R mod p without BMI2 and ADX: the six cross products once, doubled, plus the four
// squares.
__attribute__((noinline)) inline void SqrPortable(KvFe256& r, const KvFe256& a) {
    const u128 p01 = static_cast<u128>(a.w[0]) * a.w[1];
    const u128 p02 = static_cast<u128>(a.w[0]) * a.w[2];
    const u128 p03 = static_cast<u128>(a.w[0]) * a.w[3];
    const u128 p12 = static_cast<u128>(a.w[1]) * a.w[2];
    const u128 p13 = static_cast<u128>(a.w[1]) * a.w[3];
    const u128 p23 = static_cast<u128>(a.w[2]) * a.w[3];
    ull t[8];
    // Row of a0 at limbs 1..4.
    t[1] = Lo(p01);
    unsigned char c = _addcarry_u64(0, Hi(p01), Lo(p02), &t[2]);
    c = _addcarry_u64(c, Hi(p02), Lo(p03), &t[3]);
    _addcarry_u64(c, Hi(p03), 0, &t[4]);
    // Row of a1 at limbs 3..5.
    c = _addcarry_u64(0, t[3], Lo(p12), &t[3]);
    c = _addcarry_u64(c, t[4], Lo(p13), &t[4]);
    _addcarry_u64(c, Hi(p13), 0, &t[5]);
    c = _addcarry_u64(0, t[4], Hi(p12), &t[4]);
    _addcarry_u64(c, t[5], 0, &t[5]);
    // Row of a2 at limbs 5..6.
    c = _addcarry_u64(0, t[5], Lo(p23), &t[5]);
    _addcarry_u64(c, Hi(p23), 0, &t[6]);
    // Double the cross products.
    t[7] = t[6] >> 63;
    t[6] = (t[6] << 1) | (t[5] >> 63);
    t[5] = (t[5] << 1) | (t[4] >> 63);
    t[4] = (t[4] << 1) | (t[3] >> 63);
    t[3] = (t[3] << 1) | (t[2] >> 63);
    t[2] = (t[2] << 1) | (t[1] >> 63);
    t[1] = t[1] << 1;
    // Add the squares.
    const u128 s0 = static_cast<u128>(a.w[0]) * a.w[0];
    const u128 s1 = static_cast<u128>(a.w[1]) * a.w[1];
    const u128 s2 = static_cast<u128>(a.w[2]) * a.w[2];
    const u128 s3 = static_cast<u128>(a.w[3]) * a.w[3];
    t[0] = Lo(s0);
    c = _addcarry_u64(0, t[1], Hi(s0), &t[1]);
    c = _addcarry_u64(c, t[2], Lo(s1), &t[2]);
    c = _addcarry_u64(c, t[3], Hi(s1), &t[3]);
    c = _addcarry_u64(c, t[4], Lo(s2), &t[4]);
    c = _addcarry_u64(c, t[5], Hi(s2), &t[5]);
    c = _addcarry_u64(c, t[6], Lo(s3), &t[6]);
    _addcarry_u64(c, t[7], Hi(s3), &t[7]);
    ReduceWide(r, t);
}

// r = a b / R mod p.
__attribute__((always_inline)) inline void Mul(KvFe256& r, const KvFe256& a, const KvFe256& b) {
    if (__builtin_expect(KvSm2HasMulx(), 1)) {
        MulMulx(r, a, b);
    } else {
        MulPortable(r, a, b);
    }
}

// r = a^2 / R mod p.
__attribute__((always_inline)) inline void Sqr(KvFe256& r, const KvFe256& a) {
    if (__builtin_expect(KvSm2HasMulx(), 1)) {
        SqrMulx(r, a);
    } else {
        SqrPortable(r, a);
    }
}

__attribute__((always_inline)) inline void ToMont(KvFe256& r, const KvFe256& a) {
    Mul(r, a, kRR);
}

__attribute__((always_inline)) inline void FromMont(KvFe256& r, const KvFe256& a) {
    const KvFe256 one = {{1, 0, 0, 0}};
    Mul(r, a, one);
}

// r = a^-1 (Montgomery form in and out); 0 stays 0. The constant-time binary GCD takes about
// half the time of Fermat's a^(p - 2), the curve's single most expensive step. It yields
// (a R)^-1, and one product with R^3 brings that to a^-1 R.
inline void Inv(KvFe256& r, const KvFe256& a) {
    KvFe256 t;
    KvModInvOdd(kP, 1, a, t);  // -p^-1 = 1 mod 2^64
    Mul(r, t, kRRR);
}

}  // namespace kvsm2f
