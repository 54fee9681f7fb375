#include "crypto/sm9/KvSm9Curve.h"

#include <cstring>

#include "platform/base/KvMem.h"

namespace kvsm9 {

namespace {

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

template <typename F>
void TableBuild(BaseTable<F>& table, const Point<F>& p) {
    Point<F> base = p;
    for (int i = 0; i < 64; ++i) {
        PointSetInfinity(table.t[i][0]);
        table.t[i][1] = base;
        for (int j = 2; j < 16; ++j) {
            PointAdd(table.t[i][j], table.t[i][j - 1], base);
        }
        PointAdd(base, table.t[i][15], base);  // 16^(i + 1) P
    }
}

template <typename F>
void TableMul(Point<F>& r, const BaseTable<F>& table, const uint8_t k[32]) {
    Point<F> acc, t;
    PointSetInfinity(acc);
    for (int i = 0; i < 64; ++i) {
        const uint32_t nib = (k[31 - i / 2] >> ((i % 2 == 0) ? 0 : 4)) & 15;
        SelectConstTime(t, table.t[i], 16, nib);
        PointAdd(acc, acc, t);
    }
    r = acc;
    KvMemSafeClear(&t, sizeof t);
}

}  // namespace

void G1Mul(G1& r, const G1& p, const uint8_t k[32]) {
    PointMul(r, p, k);
}

void G2MulPublic(G2& r, const G2& p, const uint8_t* k, uint32_t len) {
    G2 acc;
    PointSetInfinity(acc);
    for (uint32_t i = 0; i < len; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            PointDbl(acc, acc);
            if ((k[i] >> bit) & 1) {
                PointAdd(acc, acc, p);
            }
        }
    }
    r = acc;
}

void BaseTableBuild(BaseTable<Fp>& table, const G1& p) {
    TableBuild(table, p);
}

void BaseTableBuild(BaseTable<Fp2>& table, const G2& p) {
    TableBuild(table, p);
}

void BaseTableMul(G1& r, const BaseTable<Fp>& table, const uint8_t k[32]) {
    TableMul(r, table, k);
}

void BaseTableMul(G2& r, const BaseTable<Fp2>& table, const uint8_t k[32]) {
    TableMul(r, table, k);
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
