#pragma once
// The fields under SM9: F_q of the SM9 prime and its extensions F_q^2 = F_q[u]/(u^2 + 2) and
// F_q^4 = F_q^2[v]/(v^2 - u), in Montgomery form on four 64-bit limbs.
//
// Also the scalar field modulo the group order N, which carries private keys and nonces.
// Every operation runs in time independent of the values. Elements are plain structs; the
// functions take outputs first and allow an output to alias an input.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/asym/KvFp256.h"

namespace kvsm9 {

using Fp = KvFe256;

struct Fp2 {
    Fp a, b;  // a + b u
};

struct Fp4 {
    Fp2 a, b;  // a + b v
};

// Montgomery constants of q and N (R = 2^256), written out so that the compiler folds them
// into the arithmetic; a test compares them with what KvMontInit makes.
static_assert(sizeof(KvMont256) == 4 * 8 + 8 + 3 * sizeof(KvFe256),
              "the constants below fill every member of KvMont256");
constexpr KvMont256 kFq = {
    {0xe56f9b27e351457dULL, 0x21f2934b1a7aeedbULL, 0xd603ab4ff58ec745ULL, 0xb640000002a3a6f1ULL},
    0x892bc42c2f2ee42bULL,
    {{0x27dea312b417e2d2ULL, 0x88f8105fae1a5d3fULL, 0xe479b522d6706e7bULL, 0x2ea795a656f62fbdULL}},
    {{0x1a9064d81caeba83ULL, 0xde0d6cb4e5851124ULL, 0x29fc54b00a7138baULL, 0x49bffffffd5c590eULL}},
    {{0x130257769df5827eULL, 0x36920fc0837ec76eULL, 0xcbec24519c22a142ULL, 0x219be84a7c687090ULL}}};
constexpr KvMont256 kFn = {
    {0xe56ee19cd69ecf25ULL, 0x49f2934b18ea8beeULL, 0xd603ab4ff58ec744ULL, 0xb640000002a3a6f1ULL},
    0x1d02662351974b53ULL,
    {{0x7598cd79cd750c35ULL, 0xe4a08110bb6daeabULL, 0xbfee4bae7d78a1f9ULL, 0x8894f5d163695d0eULL}},
    {{0x1a911e63296130dbULL, 0xb60d6cb4e7157411ULL, 0x29fc54b00a7138bbULL, 0x49bffffffd5c590eULL}},
    {{0xa8ea85210ce29ef9ULL, 0x8bd11806993e3a54ULL, 0x0db935b5f51a6da4ULL, 0x85cb2b73f249e8ecULL}}};

// ---- F_q ----
// Addition and subtraction select their result with masks rather than through memory: they
// are most of the instructions of the tower arithmetic.
inline void FpAdd(Fp& r, const Fp& a, const Fp& b) {
    kvfp::ull t0, t1, t2, t3, s0, s1, s2, s3;
    unsigned char c = _addcarry_u64(0, a.w[0], b.w[0], &t0);
    c = _addcarry_u64(c, a.w[1], b.w[1], &t1);
    c = _addcarry_u64(c, a.w[2], b.w[2], &t2);
    c = _addcarry_u64(c, a.w[3], b.w[3], &t3);
    unsigned char bo = _subborrow_u64(0, t0, kFq.m[0], &s0);
    bo = _subborrow_u64(bo, t1, kFq.m[1], &s1);
    bo = _subborrow_u64(bo, t2, kFq.m[2], &s2);
    bo = _subborrow_u64(bo, t3, kFq.m[3], &s3);
    // Keep the sum when it had no carry and subtracting q borrowed.
    const uint64_t keep = 0 - static_cast<uint64_t>((c ^ 1) & bo);
    r.w[0] = (t0 & keep) | (s0 & ~keep);
    r.w[1] = (t1 & keep) | (s1 & ~keep);
    r.w[2] = (t2 & keep) | (s2 & ~keep);
    r.w[3] = (t3 & keep) | (s3 & ~keep);
}
inline void FpSub(Fp& r, const Fp& a, const Fp& b) {
    kvfp::ull t0, t1, t2, t3;
    unsigned char bo = _subborrow_u64(0, a.w[0], b.w[0], &t0);
    bo = _subborrow_u64(bo, a.w[1], b.w[1], &t1);
    bo = _subborrow_u64(bo, a.w[2], b.w[2], &t2);
    bo = _subborrow_u64(bo, a.w[3], b.w[3], &t3);
    // Add q back when the difference went below zero.
    const uint64_t mask = 0 - static_cast<uint64_t>(bo);
    unsigned char c = _addcarry_u64(0, t0, kFq.m[0] & mask, &t0);
    c = _addcarry_u64(c, t1, kFq.m[1] & mask, &t1);
    c = _addcarry_u64(c, t2, kFq.m[2] & mask, &t2);
    _addcarry_u64(c, t3, kFq.m[3] & mask, &t3);
    r.w[0] = t0;
    r.w[1] = t1;
    r.w[2] = t2;
    r.w[3] = t3;
}
inline void FpMul(Fp& r, const Fp& a, const Fp& b) {
    kvfp::Mul(kFq, r, a, b);
}
inline void FpSqr(Fp& r, const Fp& a) {
    kvfp::Mul(kFq, r, a, a);
}
inline void FpDbl(Fp& r, const Fp& a) {
    FpAdd(r, a, a);
}
inline void FpNeg(Fp& r, const Fp& a) {
    const Fp zero = {{0, 0, 0, 0}};
    FpSub(r, zero, a);
}
inline void FpZero(Fp& r) {
    r = Fp{{0, 0, 0, 0}};
}
inline void FpOne(Fp& r) {
    r = kFq.one;
}
inline bool FpIsZero(const Fp& a) {
    return kvfp::IsZeroMask(a) != 0;
}
inline bool FpEqual(const Fp& a, const Fp& b) {
    return kvfp::Equal(a, b);
}
inline void FpInv(Fp& r, const Fp& a) {
    KvMontInv(&kFq, &r, &a);
}
// Plain big-endian bytes in and out; FpFromBytes refuses values not below q.
bool FpFromBytes(Fp& r, const uint8_t in[32]);
void FpToBytes(uint8_t out[32], const Fp& a);

// ---- F_q^2 ----
inline void Fp2Add(Fp2& r, const Fp2& x, const Fp2& y) {
    FpAdd(r.a, x.a, y.a);
    FpAdd(r.b, x.b, y.b);
}
inline void Fp2Sub(Fp2& r, const Fp2& x, const Fp2& y) {
    FpSub(r.a, x.a, y.a);
    FpSub(r.b, x.b, y.b);
}
inline void Fp2Dbl(Fp2& r, const Fp2& x) {
    FpDbl(r.a, x.a);
    FpDbl(r.b, x.b);
}
inline void Fp2Neg(Fp2& r, const Fp2& x) {
    FpNeg(r.a, x.a);
    FpNeg(r.b, x.b);
}
inline void Fp2Conj(Fp2& r, const Fp2& x) {
    r.a = x.a;
    FpNeg(r.b, x.b);
}
// (a + bu)(c + du) = ac - 2bd + ((a + b)(c + d) - ac - bd) u
inline void Fp2Mul(Fp2& r, const Fp2& x, const Fp2& y) {
    Fp t0, t1, s0, s1;
    FpMul(t0, x.a, y.a);
    FpMul(t1, x.b, y.b);
    FpAdd(s0, x.a, x.b);
    FpAdd(s1, y.a, y.b);
    FpMul(s0, s0, s1);
    FpSub(s0, s0, t0);
    FpSub(r.b, s0, t1);
    FpDbl(t1, t1);
    FpSub(r.a, t0, t1);
}
// (a + bu)^2 = (a + b)(a - 2b) + ab + 2ab u
inline void Fp2Sqr(Fp2& r, const Fp2& x) {
    Fp s, d, ab;
    FpMul(ab, x.a, x.b);
    FpAdd(s, x.a, x.b);
    FpDbl(d, x.b);
    FpSub(d, x.a, d);
    FpMul(s, s, d);
    FpAdd(r.a, s, ab);
    FpDbl(r.b, ab);
}
inline void Fp2MulFp(Fp2& r, const Fp2& x, const Fp& k) {
    FpMul(r.a, x.a, k);
    FpMul(r.b, x.b, k);
}
// x u = -2b + a u
inline void Fp2MulU(Fp2& r, const Fp2& x) {
    Fp t;
    FpDbl(t, x.b);
    r.b = x.a;
    FpNeg(r.a, t);
}
inline void Fp2Zero(Fp2& r) {
    FpZero(r.a);
    FpZero(r.b);
}
inline void Fp2One(Fp2& r) {
    FpOne(r.a);
    FpZero(r.b);
}
inline bool Fp2IsZero(const Fp2& x) {
    return FpIsZero(x.a) && FpIsZero(x.b);
}
inline bool Fp2Equal(const Fp2& x, const Fp2& y) {
    return FpEqual(x.a, y.a) && FpEqual(x.b, y.b);
}
void Fp2Inv(Fp2& r, const Fp2& x);  // 0 stays 0
// x^e for a public big-endian exponent of len bytes.
void Fp2Pow(Fp2& r, const Fp2& x, const uint8_t* e, uint32_t len);

// ---- F_q^4 ----
inline void Fp4Add(Fp4& r, const Fp4& x, const Fp4& y) {
    Fp2Add(r.a, x.a, y.a);
    Fp2Add(r.b, x.b, y.b);
}
inline void Fp4Sub(Fp4& r, const Fp4& x, const Fp4& y) {
    Fp2Sub(r.a, x.a, y.a);
    Fp2Sub(r.b, x.b, y.b);
}
inline void Fp4Dbl(Fp4& r, const Fp4& x) {
    Fp2Dbl(r.a, x.a);
    Fp2Dbl(r.b, x.b);
}
inline void Fp4Neg(Fp4& r, const Fp4& x) {
    Fp2Neg(r.a, x.a);
    Fp2Neg(r.b, x.b);
}
// The conjugate over F_q^2: a - b v.
inline void Fp4Conj(Fp4& r, const Fp4& x) {
    r.a = x.a;
    Fp2Neg(r.b, x.b);
}
// (a + bv)(c + dv) = ac + bd u + ((a + b)(c + d) - ac - bd) v
inline void Fp4Mul(Fp4& r, const Fp4& x, const Fp4& y) {
    Fp2 t0, t1, s0, s1;
    Fp2Mul(t0, x.a, y.a);
    Fp2Mul(t1, x.b, y.b);
    Fp2Add(s0, x.a, x.b);
    Fp2Add(s1, y.a, y.b);
    Fp2Mul(s0, s0, s1);
    Fp2Sub(s0, s0, t0);
    Fp2Sub(r.b, s0, t1);
    Fp2MulU(t1, t1);
    Fp2Add(r.a, t0, t1);
}
inline void Fp4Sqr(Fp4& r, const Fp4& x) {
    Fp2 t0, t1, s;
    Fp2Sqr(t0, x.a);
    Fp2Sqr(t1, x.b);
    Fp2Add(s, x.a, x.b);
    Fp2Sqr(s, s);
    Fp2Sub(s, s, t0);
    Fp2Sub(r.b, s, t1);
    Fp2MulU(t1, t1);
    Fp2Add(r.a, t0, t1);
}
// x times an element of F_q^2.
inline void Fp4MulFp2(Fp4& r, const Fp4& x, const Fp2& k) {
    Fp2Mul(r.a, x.a, k);
    Fp2Mul(r.b, x.b, k);
}
// x v = b u + a v
inline void Fp4MulV(Fp4& r, const Fp4& x) {
    Fp2 t;
    Fp2MulU(t, x.b);
    r.b = x.a;
    r.a = t;
}
inline void Fp4Zero(Fp4& r) {
    Fp2Zero(r.a);
    Fp2Zero(r.b);
}
inline void Fp4One(Fp4& r) {
    Fp2One(r.a);
    Fp2Zero(r.b);
}
inline bool Fp4IsZero(const Fp4& x) {
    return Fp2IsZero(x.a) && Fp2IsZero(x.b);
}
inline bool Fp4Equal(const Fp4& x, const Fp4& y) {
    return Fp2Equal(x.a, y.a) && Fp2Equal(x.b, y.b);
}
void Fp4Inv(Fp4& r, const Fp4& x);

// ---- scalars modulo N ----
// Big-endian bytes to Montgomery form mod N; false when the value is not below N.
bool FnFromBytes(Fp& r, const uint8_t in[32]);
void FnToBytes(uint8_t out[32], const Fp& a);

// r = table[index], reading every entry so that the memory access pattern does not depend
// on index (a secret window of a scalar).
template <typename T>
void SelectConstTime(T& r, const T* table, uint32_t n, uint32_t index) {
    static_assert(sizeof(T) % sizeof(uint64_t) == 0, "a whole number of words");
    constexpr size_t kWords = sizeof(T) / sizeof(uint64_t);
    uint64_t out[kWords] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t d = i ^ index;
        const uint64_t mask = ((d | (0 - d)) >> 63) - 1;  // all ones when i == index
        uint64_t w[kWords];
        std::memcpy(w, &table[i], sizeof w);
        for (size_t k = 0; k < kWords; ++k) {
            out[k] |= w[k] & mask;
        }
    }
    std::memcpy(&r, out, sizeof r);
}

}  // namespace kvsm9
