#pragma once
// The SM9 groups G1 = E(F_q), E: y^2 = x^3 + 5, and G2 on the sextic twist
// E': y^2 = x^3 + 5u over F_q^2, in homogeneous projective coordinates (x = X/Z, y = Y/Z,
// Z = 0 for the point at infinity).
//
// Additions and doublings use the complete formulas of Renes, Costello and Batina (2016)
// for a = 0, which hold for every pair of inputs on curves of odd order, as both are here.
// Scalar multiplication runs in time independent of the scalar.
//
// Encodings: G1 x || y (64 bytes), G2 x1 || x0 || y1 || y0 (128 bytes, x = x0 + x1 u), all
// big-endian plain integers; the point at infinity encodes as zero bytes.

#include <cstdint>

#include "crypto/sm9/KvSm9Field.h"

namespace kvsm9 {

template <typename F>
struct Point {
    F x, y, z;
};
using G1 = Point<Fp>;
using G2 = Point<Fp2>;

constexpr uint32_t kG1Bytes = 64;
constexpr uint32_t kG2Bytes = 128;

// ---- one set of field operations for both coordinate fields ----
inline void FAdd(Fp& r, const Fp& a, const Fp& b) {
    FpAdd(r, a, b);
}
inline void FAdd(Fp2& r, const Fp2& a, const Fp2& b) {
    Fp2Add(r, a, b);
}
inline void FSub(Fp& r, const Fp& a, const Fp& b) {
    FpSub(r, a, b);
}
inline void FSub(Fp2& r, const Fp2& a, const Fp2& b) {
    Fp2Sub(r, a, b);
}
inline void FMul(Fp& r, const Fp& a, const Fp& b) {
    FpMul(r, a, b);
}
inline void FMul(Fp2& r, const Fp2& a, const Fp2& b) {
    Fp2Mul(r, a, b);
}
inline void FSqr(Fp& r, const Fp& a) {
    FpSqr(r, a);
}
inline void FSqr(Fp2& r, const Fp2& a) {
    Fp2Sqr(r, a);
}
inline void FNeg(Fp& r, const Fp& a) {
    FpNeg(r, a);
}
inline void FNeg(Fp2& r, const Fp2& a) {
    Fp2Neg(r, a);
}
inline void FInv(Fp& r, const Fp& a) {
    FpInv(r, a);
}
inline void FInv(Fp2& r, const Fp2& a) {
    Fp2Inv(r, a);
}
inline void FZero(Fp& r) {
    FpZero(r);
}
inline void FZero(Fp2& r) {
    Fp2Zero(r);
}
inline void FOne(Fp& r) {
    FpOne(r);
}
inline void FOne(Fp2& r) {
    Fp2One(r);
}
inline bool FIsZero(const Fp& a) {
    return FpIsZero(a);
}
inline bool FIsZero(const Fp2& a) {
    return Fp2IsZero(a);
}
inline bool FEqual(const Fp& a, const Fp& b) {
    return FpEqual(a, b);
}
inline bool FEqual(const Fp2& a, const Fp2& b) {
    return Fp2Equal(a, b);
}
// 15 a = 16 a - a
inline void FMul15(Fp& r, const Fp& a) {
    Fp t;
    FpDbl(t, a);
    FpDbl(t, t);
    FpDbl(t, t);
    FpDbl(t, t);
    FpSub(r, t, a);
}
// 3b a: b = 5 on E, 5u on E'.
inline void FMulB3(Fp& r, const Fp& a) {
    FMul15(r, a);
}
inline void FMulB3(Fp2& r, const Fp2& a) {
    Fp2 t;
    FMul15(t.a, a.a);
    FMul15(t.b, a.b);
    Fp2MulU(r, t);
}

template <typename F>
void PointSetInfinity(Point<F>& p) {
    FZero(p.x);
    FOne(p.y);
    FZero(p.z);
}

template <typename F>
bool PointIsInfinity(const Point<F>& p) {
    return FIsZero(p.z);
}

template <typename F>
void PointNeg(Point<F>& r, const Point<F>& p) {
    r.x = p.x;
    FNeg(r.y, p.y);
    r.z = p.z;
}

// Renes-Costello-Batina, algorithm 7 (addition, a = 0).
template <typename F>
void PointAdd(Point<F>& r, const Point<F>& p, const Point<F>& q) {
    F t0, t1, t2, t3, t4, x3, y3, z3;
    FMul(t0, p.x, q.x);
    FMul(t1, p.y, q.y);
    FMul(t2, p.z, q.z);
    FAdd(t3, p.x, p.y);
    FAdd(t4, q.x, q.y);
    FMul(t3, t3, t4);
    FAdd(t4, t0, t1);
    FSub(t3, t3, t4);
    FAdd(t4, p.y, p.z);
    FAdd(x3, q.y, q.z);
    FMul(t4, t4, x3);
    FAdd(x3, t1, t2);
    FSub(t4, t4, x3);
    FAdd(x3, p.x, p.z);
    FAdd(y3, q.x, q.z);
    FMul(x3, x3, y3);
    FAdd(y3, t0, t2);
    FSub(y3, x3, y3);
    FAdd(x3, t0, t0);
    FAdd(t0, x3, t0);
    FMulB3(t2, t2);
    FAdd(z3, t1, t2);
    FSub(t1, t1, t2);
    FMulB3(y3, y3);
    FMul(x3, t4, y3);
    FMul(t2, t3, t1);
    FSub(x3, t2, x3);
    FMul(y3, y3, t0);
    FMul(t1, t1, z3);
    FAdd(y3, t1, y3);
    FMul(t0, t0, t3);
    FMul(z3, z3, t4);
    FAdd(z3, z3, t0);
    r.x = x3;
    r.y = y3;
    r.z = z3;
}

// Renes-Costello-Batina, algorithm 9 (doubling, a = 0).
template <typename F>
void PointDbl(Point<F>& r, const Point<F>& p) {
    F t0, t1, t2, x3, y3, z3;
    FSqr(t0, p.y);
    FAdd(z3, t0, t0);
    FAdd(z3, z3, z3);
    FAdd(z3, z3, z3);
    FMul(t1, p.y, p.z);
    FSqr(t2, p.z);
    FMulB3(t2, t2);
    FMul(x3, t2, z3);
    FAdd(y3, t0, t2);
    FMul(z3, t1, z3);
    FAdd(t1, t2, t2);
    FAdd(t2, t1, t2);
    FSub(t0, t0, t2);
    FMul(y3, t0, y3);
    FAdd(y3, x3, y3);
    FMul(t1, p.x, p.y);
    FMul(x3, t0, t1);
    FAdd(x3, x3, x3);
    r.x = x3;
    r.y = y3;
    r.z = z3;
}

// Affine coordinates (z = 1); false for the point at infinity.
template <typename F>
bool PointNormalize(Point<F>& r, const Point<F>& p) {
    if (PointIsInfinity(p)) {
        PointSetInfinity(r);
        return false;
    }
    F zi;
    FInv(zi, p.z);
    FMul(r.x, p.x, zi);
    FMul(r.y, p.y, zi);
    FOne(r.z);
    return true;
}

template <typename F>
bool PointEqual(const Point<F>& p, const Point<F>& q) {
    // x1 z2 = x2 z1 and y1 z2 = y2 z1 (also for the point at infinity, whose x is zero).
    F a, b;
    FMul(a, p.x, q.z);
    FMul(b, q.x, p.z);
    if (!FEqual(a, b)) {
        return false;
    }
    FMul(a, p.y, q.z);
    FMul(b, q.y, p.z);
    return FEqual(a, b) && (PointIsInfinity(p) == PointIsInfinity(q));
}

// k P for a 32-byte big-endian scalar, in time independent of k.
void G1Mul(G1& r, const G1& p, const uint8_t k[32]);
// k P for a public scalar (big-endian, len bytes), by double and add.
void G2MulPublic(G2& r, const G2& p, const uint8_t* k, uint32_t len);

// Multiples j 16^i P (i < 64, j < 16) of a fixed point, so that k P takes 64 additions and
// no doubling; the lookups are in time independent of k.
template <typename F>
struct BaseTable {
    Point<F> t[64][16];
};
void BaseTableBuild(BaseTable<Fp>& table, const G1& p);
void BaseTableBuild(BaseTable<Fp2>& table, const G2& p);
void BaseTableMul(G1& r, const BaseTable<Fp>& table, const uint8_t k[32]);
void BaseTableMul(G2& r, const BaseTable<Fp2>& table, const uint8_t k[32]);

// Decoding checks the ranges and the curve equation; the point at infinity (zero bytes) and
// any point off the curve are refused.
bool G1FromBytes(G1& r, const uint8_t in[kG1Bytes]);
bool G2FromBytes(G2& r, const uint8_t in[kG2Bytes]);
void G1ToBytes(uint8_t out[kG1Bytes], const G1& p);
void G2ToBytes(uint8_t out[kG2Bytes], const G2& p);
bool G1OnCurve(const G1& p);  // affine input (z = 1)
bool G2OnCurve(const G2& p);

}  // namespace kvsm9
