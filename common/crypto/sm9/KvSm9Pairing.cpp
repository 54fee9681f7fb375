#include "crypto/sm9/KvSm9Pairing.h"

namespace kvsm9 {

namespace {

constexpr uint64_t kBnT = 0x600000000058F98AULL;
// 6t + 2, the Miller loop length of the R-ate pairing (66 bits).
constexpr unsigned __int128 kLoop = static_cast<unsigned __int128>(kBnT) * 6 + 2;
constexpr int kLoopBits = 66;
// 6 t^2, big-endian.
const uint8_t kSixTSquared[16] = {0xd8, 0x00, 0x00, 0x00, 0x01, 0x90, 0x62, 0xed,
                                  0x00, 0x00, 0xb9, 0x8b, 0x0c, 0xb2, 0x76, 0x58};

// The lines below are those of the untwisted points, multiplied by factors in F_q^4 that
// the final exponentiation removes, so that each is l0 + l1 v + l2 w^2 with l0, l1, l2 in F_q^2.

// Tangent at T, then T = 2T: l0 = Y^2 - 3b' Z^2, l1 = 2 Y Z y_P, l2 = -3 X^2 x_P.
void DoubleStep(G2& t, const Fp& xp, const Fp& yp, Fp2& l0, Fp2& l1, Fp2& l2) {
    Fp2 x2, y2, z2, yz;
    Fp2Sqr(x2, t.x);
    Fp2Sqr(y2, t.y);
    Fp2Sqr(z2, t.z);
    Fp2Mul(yz, t.y, t.z);
    FMulB3(z2, z2);
    Fp2Sub(l0, y2, z2);
    Fp2Dbl(yz, yz);
    Fp2MulFp(l1, yz, yp);
    Fp2 x3;
    Fp2Dbl(x3, x2);
    Fp2Add(x3, x3, x2);
    Fp2MulFp(l2, x3, xp);
    Fp2Neg(l2, l2);
    PointDbl(t, t);
}

// Line through T and the affine Q, then T = T + Q: with theta = y_Q Z - Y and
// delta = x_Q Z - X, l0 = theta x_Q - delta y_Q, l1 = delta y_P, l2 = -theta x_P.
void AddStep(G2& t, const G2& q, const Fp& xp, const Fp& yp, Fp2& l0, Fp2& l1, Fp2& l2) {
    Fp2 theta, delta, s;
    Fp2Mul(theta, q.y, t.z);
    Fp2Sub(theta, theta, t.y);
    Fp2Mul(delta, q.x, t.z);
    Fp2Sub(delta, delta, t.x);
    Fp2Mul(l0, theta, q.x);
    Fp2Mul(s, delta, q.y);
    Fp2Sub(l0, l0, s);
    Fp2MulFp(l1, delta, yp);
    Fp2MulFp(l2, theta, xp);
    Fp2Neg(l2, l2);
    PointAdd(t, t, q);
}

void MillerLoop(Fp12& f, const G1& p, const G2& q) {
    Fp2 l0, l1, l2;
    G2 t = q;
    Fp12One(f);
    for (int i = kLoopBits - 2; i >= 0; --i) {
        Fp12Sqr(f, f);
        DoubleStep(t, p.x, p.y, l0, l1, l2);
        Fp12MulLine(f, f, l0, l1, l2);
        if ((kLoop >> i) & 1) {
            AddStep(t, q, p.x, p.y, l0, l1, l2);
            Fp12MulLine(f, f, l0, l1, l2);
        }
    }
    G2 q1, q2;
    TwistFrobenius(q1, q);
    TwistFrobenius(q2, q1);
    PointNeg(q2, q2);
    AddStep(t, q1, p.x, p.y, l0, l1, l2);
    Fp12MulLine(f, f, l0, l1, l2);
    AddStep(t, q2, p.x, p.y, l0, l1, l2);
    Fp12MulLine(f, f, l0, l1, l2);
}

// f^(-t) for a value of the cyclotomic subgroup, whose inverse is its conjugate.
void PowMinusT(Fp12& r, const Fp12& f) {
    GtPowU64(r, f, kBnT);
    Fp12Conj(r, r);
}

}  // namespace

void TwistFrobenius(G2& r, const G2& q) {
    const FrobeniusConsts& k = Frobenius();
    Fp2Conj(r.x, q.x);
    Fp2Mul(r.x, r.x, k.w2);
    Fp2Conj(r.y, q.y);
    Fp2Mul(r.y, r.y, k.w3);
    Fp2Conj(r.z, q.z);
}

void Sm9FinalExp(Fp12& out, const Fp12& f) {
    // Easy part: f^((q^6 - 1)(q^2 + 1)); the result lies in the cyclotomic subgroup.
    Fp12 g, t0, t1, x0, x1, x2, x3, x4, x5;
    Fp12Inv(t0, f);
    Fp12Conj(g, f);
    Fp12Mul(g, g, t0);
    Fp12Frob(t0, g);
    Fp12Frob(t0, t0);
    Fp12Mul(g, t0, g);

    // Hard part: the exponent (q^4 - q^2 + 1) / N of BN curves in Frobenius powers and three
    // exponentiations by -t.
    Fp12Frob(t0, g);
    Fp12Frob(x0, t0);
    Fp12Mul(t1, g, t0);
    Fp12Mul(x0, x0, t1);
    Fp12Frob(x0, x0);
    Fp12Conj(x1, g);
    PowMinusT(x4, g);
    Fp12Frob(x3, x4);
    PowMinusT(x2, x4);
    Fp12Conj(x5, x2);
    PowMinusT(t0, x2);
    Fp12Frob(x2, x2);
    Fp12Conj(t1, x2);
    Fp12Mul(x4, x4, t1);
    Fp12Frob(x2, x2);
    Fp12Frob(g, t0);
    Fp12Mul(t0, t0, g);
    Fp12CycloSqr(t0, t0);
    Fp12Mul(t0, t0, x4);
    Fp12Mul(t0, t0, x5);
    Fp12Mul(t1, x3, x5);
    Fp12Mul(t1, t1, t0);
    Fp12Mul(t0, t0, x2);
    Fp12CycloSqr(t1, t1);
    Fp12Mul(t1, t1, t0);
    Fp12CycloSqr(t1, t1);
    Fp12Mul(t0, t1, x1);
    Fp12Mul(t1, t1, x0);
    Fp12CycloSqr(t0, t0);
    Fp12Mul(out, t0, t1);
}

bool Sm9Pairing(Fp12& out, const G1& p, const G2& q) {
    G1 pa;
    G2 qa;
    if (!PointNormalize(pa, p) || !PointNormalize(qa, q)) {
        Fp12One(out);
        return true;
    }
    Fp12 f;
    MillerLoop(f, pa, qa);
    if (Fp12IsZero(f)) {
        return false;
    }
    Sm9FinalExp(out, f);
    return true;
}

bool Sm9InGt(const Fp12& f) {
    // The cyclotomic subgroup first: its squaring formula holds only there.
    if (!Fp12InCyclotomic(f)) {
        return false;
    }
    Fp12 w, m, m2;
    Fp12Frob(w, f);
    GtPowU64(m, f, kBnT);
    GtPowU64(m, m, kBnT);
    Fp12CycloSqr(m2, m);
    Fp12Mul(m, m2, m);
    Fp12CycloSqr(m, m);
    return Fp12Equal(w, m);
}

bool G2InSubgroup(const G2& q) {
    G2 a, b;
    TwistFrobenius(a, q);
    G2MulPublic(b, q, kSixTSquared, sizeof kSixTSquared);
    return PointEqual(a, b);
}

}  // namespace kvsm9
