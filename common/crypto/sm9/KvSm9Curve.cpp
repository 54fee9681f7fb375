#include "KvSm9Curve.h"

#include <cstring>

#include "KvMem.h"

namespace kvsm9 {

namespace {

const uint8_t kOrderN[32] = {0xb6, 0x40, 0x00, 0x00, 0x02, 0xa3, 0xa6, 0xf1, 0xd6, 0x03, 0xab,
                             0x4f, 0xf5, 0x8e, 0xc7, 0x44, 0x49, 0xf2, 0x93, 0x4b, 0x18, 0xea,
                             0x8b, 0xee, 0xe5, 0x6e, 0xe1, 0x9c, 0xd6, 0x9e, 0xcf, 0x25};

// Fixed 4-bit window over the complete formulas: the same operations for every scalar.
template <typename F>
void PointMul(Point<F>& r, const Point<F>& p, const uint8_t k[32]) {
    Point<F> table[16];
    PointSetInfinity(table[0]);
    table[1] = p;
    for (int i = 2; i < 16; ++i) {
        PointAdd(table[i], table[i - 1], p);
    }
    Point<F> acc, t;
    PointSetInfinity(acc);
    for (int i = 0; i < 64; ++i) {
        for (int s = 0; s < 4; ++s) {
            PointDbl(acc, acc);
        }
        const uint32_t nib = (k[i / 2] >> ((i % 2 == 0) ? 4 : 0)) & 15;
        SelectConstTime(t, table, 16, nib);
        PointAdd(acc, acc, t);
    }
    r = acc;
    KvMemSafeClear(table, sizeof table);
    KvMemSafeClear(&t, sizeof t);
}

}  // namespace

void G1Mul(G1& r, const G1& p, const uint8_t k[32]) {
    PointMul(r, p, k);
}
void G2Mul(G2& r, const G2& p, const uint8_t k[32]) {
    PointMul(r, p, k);
}

namespace {

// The curve constant b = 5 in Montgomery form.
Fp Five() {
    Fp one, five;
    FpOne(one);
    five = one;
    for (int i = 0; i < 4; ++i) {
        FpAdd(five, five, one);
    }
    return five;
}

}  // namespace

bool G1OnCurve(const G1& p) {
    Fp l, rhs;
    FpSqr(l, p.y);
    FpSqr(rhs, p.x);
    FpMul(rhs, rhs, p.x);
    FpAdd(rhs, rhs, Five());
    return FpEqual(l, rhs);
}

bool G2OnCurve(const G2& p) {
    Fp2 l, rhs, b;
    Fp2Sqr(l, p.y);
    Fp2Sqr(rhs, p.x);
    Fp2Mul(rhs, rhs, p.x);
    FpZero(b.a);
    b.b = Five();
    Fp2Add(rhs, rhs, b);
    return Fp2Equal(l, rhs);
}

bool G2InSubgroup(const G2& p) {
    G2 r;
    G2Mul(r, p, kOrderN);
    return PointIsInfinity(r);
}

bool G1FromBytes(G1& r, const uint8_t in[kG1Bytes]) {
    G1 p;
    if (!FpFromBytes(p.x, in) || !FpFromBytes(p.y, in + 32)) {
        return false;
    }
    FpOne(p.z);
    if (!G1OnCurve(p)) {
        return false;
    }
    r = p;
    return true;
}

bool G2FromBytes(G2& r, const uint8_t in[kG2Bytes]) {
    G2 p;
    if (!FpFromBytes(p.x.b, in) || !FpFromBytes(p.x.a, in + 32) || !FpFromBytes(p.y.b, in + 64) ||
        !FpFromBytes(p.y.a, in + 96)) {
        return false;
    }
    Fp2One(p.z);
    if (!G2OnCurve(p)) {
        return false;
    }
    r = p;
    return true;
}

void G1ToBytes(uint8_t out[kG1Bytes], const G1& p) {
    G1 a;
    if (!PointNormalize(a, p)) {
        std::memset(out, 0, kG1Bytes);
        return;
    }
    FpToBytes(out, a.x);
    FpToBytes(out + 32, a.y);
}

void G2ToBytes(uint8_t out[kG2Bytes], const G2& p) {
    G2 a;
    if (!PointNormalize(a, p)) {
        std::memset(out, 0, kG2Bytes);
        return;
    }
    FpToBytes(out, a.x.b);
    FpToBytes(out + 32, a.x.a);
    FpToBytes(out + 64, a.y.b);
    FpToBytes(out + 96, a.y.a);
}

}  // namespace kvsm9
