#include "crypto/sm9/KvSm9Fp12.h"

#include <cstring>

#include "platform/base/KvMem.h"

namespace kvsm9 {

namespace {

FrobeniusConsts gFrob;

// (q - 1) / 6, big-endian.
const uint8_t kQm1Div6[32] = {0x1e, 0x60, 0x00, 0x00, 0x00, 0x70, 0x9b, 0xd2, 0xf9, 0x00, 0x9c,
                              0x8d, 0x53, 0x97, 0xcb, 0xe0, 0xda, 0xfd, 0xc3, 0x37, 0x2f, 0x14,
                              0x7d, 0x24, 0xa6, 0x3d, 0x44, 0x86, 0xa5, 0xe2, 0xe0, 0xea};

// x^q on F_q^4: conj(a) + conj(b) X^3 v.
void Fp4Frob(Fp4& r, const Fp4& x) {
    Fp2Conj(r.a, x.a);
    Fp2Conj(r.b, x.b);
    Fp2Mul(r.b, r.b, gFrob.x3);
}

}  // namespace

void Fp12SetFrobenius() {
    Fp2 u;
    FpZero(u.a);
    FpOne(u.b);
    Fp2Pow(gFrob.x1, u, kQm1Div6, sizeof kQm1Div6);
    Fp2Sqr(gFrob.x2, gFrob.x1);
    Fp2Mul(gFrob.x3, gFrob.x2, gFrob.x1);
    Fp2Inv(gFrob.w2, gFrob.x2);
    Fp2Inv(gFrob.w3, gFrob.x3);
}

const FrobeniusConsts& Frobenius() {
    return gFrob;
}

void Fp12One(Fp12& r) {
    Fp4One(r.a);
    Fp4Zero(r.b);
    Fp4Zero(r.c);
}

bool Fp12IsOne(const Fp12& x) {
    Fp12 one;
    Fp12One(one);
    return Fp12Equal(x, one);
}

bool Fp12IsZero(const Fp12& x) {
    return Fp4IsZero(x.a) && Fp4IsZero(x.b) && Fp4IsZero(x.c);
}

bool Fp12Equal(const Fp12& x, const Fp12& y) {
    return Fp4Equal(x.a, y.a) && Fp4Equal(x.b, y.b) && Fp4Equal(x.c, y.c);
}

// Karatsuba over the cubic extension, w^3 = v:
// r0 = aa' + v((b + c)(b' + c') - bb' - cc'), r1 = (a + b)(a' + b') - aa' - bb' + v cc',
// r2 = (a + c)(a' + c') - aa' - cc' + bb'.
void Fp12Mul(Fp12& r, const Fp12& x, const Fp12& y) {
    Fp4 t0, t1, t2, s0, s1, r0, r1, r2;
    Fp4Mul(t0, x.a, y.a);
    Fp4Mul(t1, x.b, y.b);
    Fp4Mul(t2, x.c, y.c);

    Fp4Add(s0, x.b, x.c);
    Fp4Add(s1, y.b, y.c);
    Fp4Mul(r0, s0, s1);
    Fp4Sub(r0, r0, t1);
    Fp4Sub(r0, r0, t2);
    Fp4MulV(r0, r0);
    Fp4Add(r0, r0, t0);

    Fp4Add(s0, x.a, x.b);
    Fp4Add(s1, y.a, y.b);
    Fp4Mul(r1, s0, s1);
    Fp4Sub(r1, r1, t0);
    Fp4Sub(r1, r1, t1);
    Fp4MulV(s0, t2);
    Fp4Add(r1, r1, s0);

    Fp4Add(s0, x.a, x.c);
    Fp4Add(s1, y.a, y.c);
    Fp4Mul(r2, s0, s1);
    Fp4Sub(r2, r2, t0);
    Fp4Sub(r2, r2, t2);
    Fp4Add(r2, r2, t1);

    r.a = r0;
    r.b = r1;
    r.c = r2;
}

// Chung-Hasan SQR2: s0 = a^2, s1 = 2ab, s2 = (a - b + c)^2, s3 = 2bc, s4 = c^2;
// r0 = s0 + v s3, r1 = s1 + v s4, r2 = s1 + s2 + s3 - s0 - s4.
void Fp12Sqr(Fp12& r, const Fp12& x) {
    Fp4 s0, s1, s2, s3, s4, t;
    Fp4Sqr(s0, x.a);
    Fp4Mul(s1, x.a, x.b);
    Fp4Dbl(s1, s1);
    Fp4Sub(t, x.a, x.b);
    Fp4Add(t, t, x.c);
    Fp4Sqr(s2, t);
    Fp4Mul(s3, x.b, x.c);
    Fp4Dbl(s3, s3);
    Fp4Sqr(s4, x.c);

    Fp4MulV(t, s3);
    Fp4Add(r.a, s0, t);
    Fp4Add(t, s1, s2);
    Fp4Add(t, t, s3);
    Fp4Sub(t, t, s0);
    Fp4Sub(r.c, t, s4);
    Fp4MulV(t, s4);
    Fp4Add(r.b, s1, t);
}

// (a + b w + c w^2)(A + C w^2) with A = l0 + l1 v and C = l2:
// r0 = aA + v bC, r1 = bA + v cC, r2 = (a + c)(A + C) - aA - cC.
void Fp12MulLine(Fp12& r, const Fp12& x, const Fp2& l0, const Fp2& l1, const Fp2& l2) {
    const Fp4 A = {l0, l1};
    Fp4 aA, bA, bC, cC, s, t;
    Fp4Mul(aA, x.a, A);
    Fp4Mul(bA, x.b, A);
    Fp4MulFp2(bC, x.b, l2);
    Fp4MulFp2(cC, x.c, l2);
    Fp4Add(s, x.a, x.c);
    t = A;
    Fp2Add(t.a, t.a, l2);
    Fp4Mul(s, s, t);
    Fp4Sub(s, s, aA);
    Fp4Sub(r.c, s, cC);
    Fp4MulV(bC, bC);
    Fp4Add(r.a, aA, bC);
    Fp4MulV(cC, cC);
    Fp4Add(r.b, bA, cC);
}

// Through the norm to F_q^4: t0 = a^2 - v bc, t1 = v c^2 - ab, t2 = b^2 - ac,
// n = a t0 + v (c t1 + b t2), x^-1 = (t0 + t1 w + t2 w^2) / n.
void Fp12Inv(Fp12& r, const Fp12& x) {
    Fp4 t0, t1, t2, n, s;
    Fp4Sqr(t0, x.a);
    Fp4Mul(s, x.b, x.c);
    Fp4MulV(s, s);
    Fp4Sub(t0, t0, s);
    Fp4Sqr(t1, x.c);
    Fp4MulV(t1, t1);
    Fp4Mul(s, x.a, x.b);
    Fp4Sub(t1, t1, s);
    Fp4Sqr(t2, x.b);
    Fp4Mul(s, x.a, x.c);
    Fp4Sub(t2, t2, s);
    Fp4Mul(n, x.c, t1);
    Fp4Mul(s, x.b, t2);
    Fp4Add(n, n, s);
    Fp4MulV(n, n);
    Fp4Mul(s, x.a, t0);
    Fp4Add(n, n, s);
    Fp4Inv(n, n);
    Fp4Mul(r.a, t0, n);
    Fp4Mul(r.b, t1, n);
    Fp4Mul(r.c, t2, n);
}

void Fp12Conj(Fp12& r, const Fp12& x) {
    Fp4Conj(r.a, x.a);
    Fp4Conj(r.b, x.b);
    Fp4Neg(r.b, r.b);
    Fp4Conj(r.c, x.c);
}

// w^q = X w, so (a + b w + c w^2)^q = a^q + b^q X w + c^q X^2 w^2.
void Fp12Frob(Fp12& r, const Fp12& x) {
    Fp4Frob(r.a, x.a);
    Fp4Frob(r.b, x.b);
    Fp4MulFp2(r.b, r.b, gFrob.x1);
    Fp4Frob(r.c, x.c);
    Fp4MulFp2(r.c, r.c, gFrob.x2);
}

namespace {

using Squaring = void (*)(Fp12&, const Fp12&);

template <Squaring Square>
void PowPublicWith(Fp12& r, const Fp12& x, const uint8_t* e, uint32_t len) {
    Fp12 acc;
    Fp12One(acc);
    for (uint32_t i = 0; i < len; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            Square(acc, acc);
            if ((e[i] >> bit) & 1) {
                Fp12Mul(acc, acc, x);
            }
        }
    }
    r = acc;
}

}  // namespace

void Fp12PowPublic(Fp12& r, const Fp12& x, const uint8_t* e, uint32_t len) {
    PowPublicWith<Fp12Sqr>(r, x, e, len);
}

// x^(q^4) x = x^(q^2), that is x^(q^4 - q^2 + 1) = 1.
bool Fp12InCyclotomic(const Fp12& x) {
    Fp12 q2, q4;
    Fp12Frob(q2, x);
    Fp12Frob(q2, q2);
    Fp12Frob(q4, q2);
    Fp12Frob(q4, q4);
    Fp12Mul(q4, q4, x);
    return Fp12Equal(q4, q2);
}

// With w^3 = v and the conjugation of F_q^4 over F_q^2 written as a bar:
// (a + b w + c w^2)^2 = (3a^2 - 2 abar) + (3 v c^2 + 2 bbar) w + (3 b^2 - 2 cbar) w^2.
void Fp12CycloSqr(Fp12& r, const Fp12& x) {
    Fp4 t, s, bar;
    auto part = [&](Fp4& out, const Fp4& sq, const Fp4& conjOf, bool plus) {
        Fp4Dbl(s, sq);
        Fp4Add(s, s, sq);
        Fp4Conj(bar, conjOf);
        Fp4Dbl(bar, bar);
        if (plus) {
            Fp4Add(out, s, bar);
        } else {
            Fp4Sub(out, s, bar);
        }
    };
    Fp12 out;
    Fp4Sqr(t, x.a);
    part(out.a, t, x.a, false);
    Fp4Sqr(t, x.c);
    Fp4MulV(t, t);
    part(out.b, t, x.b, true);
    Fp4Sqr(t, x.b);
    part(out.c, t, x.c, false);
    r = out;
}

void GtPow(Fp12& r, const Fp12& x, const uint8_t* e, uint32_t len) {
    PowPublicWith<Fp12CycloSqr>(r, x, e, len);
}

// Non-adjacent form: inverses cost a conjugation here, and the signed digits need fewer
// multiplications (11 instead of 14 for the BN parameter t).
void GtPowU64(Fp12& r, const Fp12& x, uint64_t e) {
    int8_t digits[65];
    int n = 0;
    unsigned __int128 k = e;
    while (k != 0) {
        int8_t d = 0;
        if (k & 1) {
            d = static_cast<int8_t>(2 - static_cast<int>(k & 3));  // 1 or -1
            k = d > 0 ? k - 1 : k + 1;
        }
        digits[n++] = d;
        k >>= 1;
    }
    Fp12 acc, inv;
    Fp12One(acc);
    Fp12Conj(inv, x);
    for (int i = n - 1; i >= 0; --i) {
        Fp12CycloSqr(acc, acc);
        if (digits[i] != 0) {
            Fp12Mul(acc, acc, digits[i] > 0 ? x : inv);
        }
    }
    r = acc;
}

// Fixed 4-bit window: 256 squarings and 64 multiplications whatever the exponent.
void GtPowSecret(Fp12& r, const Fp12& x, const uint8_t e[32]) {
    Fp12 table[16];
    Fp12One(table[0]);
    table[1] = x;
    for (int i = 2; i < 16; ++i) {
        Fp12Mul(table[i], table[i - 1], x);
    }
    Fp12 acc, t;
    Fp12One(acc);
    for (int i = 0; i < 64; ++i) {
        for (int s = 0; s < 4; ++s) {
            Fp12CycloSqr(acc, acc);
        }
        const uint32_t nib = (e[i / 2] >> ((i % 2 == 0) ? 4 : 0)) & 15;
        SelectConstTime(t, table, 16, nib);
        Fp12Mul(acc, acc, t);
    }
    r = acc;
    KvMemSafeClear(table, sizeof table);
    KvMemSafeClear(&acc, sizeof acc);
    KvMemSafeClear(&t, sizeof t);
}

void GtCombBuild(GtComb& comb, const Fp12& x) {
    Fp12One(comb.t[0]);
    Fp12 base = x;
    for (int k = 0; k < 8; ++k) {
        const int bit = 1 << k;
        comb.t[bit] = base;
        for (int m = 1; m < bit; ++m) {
            Fp12Mul(comb.t[bit + m], comb.t[m], base);
        }
        for (int s = 0; s < 32; ++s) {
            Fp12CycloSqr(base, base);
        }
    }
}

void GtCombPow(Fp12& r, const GtComb& comb, const uint8_t e[32]) {
    Fp12 acc;
    Fp12One(acc);
    for (int j = 31; j >= 0; --j) {
        Fp12CycloSqr(acc, acc);
        // Tooth k reads bit 32k + j of e, which sits in byte 31 - (32k + j) / 8.
        uint32_t m = 0;
        for (int k = 0; k < 8; ++k) {
            const int b = 32 * k + j;
            m |= static_cast<uint32_t>((e[31 - b / 8] >> (b % 8)) & 1) << k;
        }
        Fp12Mul(acc, acc, comb.t[m]);
    }
    r = acc;
}

namespace {

// The twelve coefficients in encoding order (X is Fp12 or const Fp12).
template <typename X>
auto CoefficientAt(X& x, int i) -> decltype(&x.a.a.a) {
    auto& p = (i < 4) ? x.c : (i < 8) ? x.b : x.a;
    auto& h = (i % 4 < 2) ? p.b : p.a;
    return (i % 2 == 0) ? &h.b : &h.a;
}

}  // namespace

void Fp12ToBytes(uint8_t out[kFp12Bytes], const Fp12& x) {
    for (int i = 0; i < 12; ++i) {
        FpToBytes(out + 32 * i, *CoefficientAt(x, i));
    }
}

bool Fp12FromBytes(Fp12& r, const uint8_t in[kFp12Bytes]) {
    Fp12 t;
    for (int i = 0; i < 12; ++i) {
        if (!FpFromBytes(*CoefficientAt(t, i), in + 32 * i)) {
            return false;
        }
    }
    r = t;
    return true;
}

}  // namespace kvsm9
