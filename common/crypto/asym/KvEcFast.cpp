#include "KvEcFast.h"

#include <cstdlib>
#include <cstring>

#include "KvMem.h"

using namespace kvfp;

namespace {

constexpr int kCombBits = 6;
constexpr int kCombWindows = (256 + kCombBits - 1) / kCombBits;  // 43
constexpr int kCombEntries = 1 << (kCombBits - 1);               // 32
constexpr int kWinBits = 5;
constexpr int kWinCount = (256 + kWinBits - 1) / kWinBits;  // 52
constexpr int kWinEntries = 1 << (kWinBits - 1);            // 16

// Projective point; the point at infinity is (0 : 1 : 0).
struct Pt {
    KvFe256 x, y, z;
};

void LoadBytes(KvFe256& r, const uint8_t* src, uint32_t len) {
    uint8_t buf[32] = {0};
    std::memcpy(buf + 32 - len, src, len);
    FromBytes(r, buf);
    KvMemSafeClear(buf, sizeof(buf));  // the bytes may be a private scalar
}

void StoreBytes(uint8_t* dst, uint32_t len, const KvFe256& a) {
    uint8_t buf[32];
    ToBytes(buf, a);
    std::memcpy(dst, buf + 32 - len, len);
    KvMemSafeClear(buf, sizeof(buf));  // the bytes may be a shared secret
}

void SetInfinity(const KvEcFastCurve& c, Pt& r) {
    std::memset(&r, 0, sizeof(r));
    r.y = c.fp.one;
}

void SelectPt(Pt& r, uint64_t mask, const Pt& a, const Pt& b) {
    Select(r.x, mask, a.x, b.x);
    Select(r.y, mask, a.y, b.y);
    Select(r.z, mask, a.z, b.z);
}

// Complete addition for a = -3 (Renes-Costello-Batina, algorithm 4).
void PtAdd(const KvEcFastCurve& c, Pt& r, const Pt& p, const Pt& q) {
    const KvMont256& f = c.fp;
    KvFe256 t0, t1, t2, t3, t4, x3, y3, z3;
    Mul(f, t0, p.x, q.x);
    Mul(f, t1, p.y, q.y);
    Mul(f, t2, p.z, q.z);
    Add(f, t3, p.x, p.y);
    Add(f, t4, q.x, q.y);
    Mul(f, t3, t3, t4);
    Add(f, t4, t0, t1);
    Sub(f, t3, t3, t4);
    Add(f, t4, p.y, p.z);
    Add(f, x3, q.y, q.z);
    Mul(f, t4, t4, x3);
    Add(f, x3, t1, t2);
    Sub(f, t4, t4, x3);
    Add(f, x3, p.x, p.z);
    Add(f, y3, q.x, q.z);
    Mul(f, x3, x3, y3);
    Add(f, y3, t0, t2);
    Sub(f, y3, x3, y3);
    Mul(f, z3, c.b, t2);
    Sub(f, x3, y3, z3);
    Add(f, z3, x3, x3);
    Add(f, x3, x3, z3);
    Sub(f, z3, t1, x3);
    Add(f, x3, t1, x3);
    Mul(f, y3, c.b, y3);
    Add(f, t1, t2, t2);
    Add(f, t2, t1, t2);
    Sub(f, y3, y3, t2);
    Sub(f, y3, y3, t0);
    Add(f, t1, y3, y3);
    Add(f, y3, t1, y3);
    Add(f, t1, t0, t0);
    Add(f, t0, t1, t0);
    Sub(f, t0, t0, t2);
    Mul(f, t1, t4, y3);
    Mul(f, t2, t0, y3);
    Mul(f, y3, x3, z3);
    Add(f, y3, y3, t2);
    Mul(f, x3, t3, x3);
    Sub(f, x3, x3, t1);
    Mul(f, z3, t4, z3);
    Mul(f, t1, t3, t0);
    Add(f, z3, z3, t1);
    r.x = x3;
    r.y = y3;
    r.z = z3;
}

// Doubling for a = -3 (algorithm 6).
void PtDbl(const KvEcFastCurve& c, Pt& r, const Pt& p) {
    const KvMont256& f = c.fp;
    KvFe256 t0, t1, t2, t3, x3, y3, z3;
    Sqr(f, t0, p.x);
    Sqr(f, t1, p.y);
    Sqr(f, t2, p.z);
    Mul(f, t3, p.x, p.y);
    Add(f, t3, t3, t3);
    Mul(f, z3, p.x, p.z);
    Add(f, z3, z3, z3);
    Mul(f, y3, c.b, t2);
    Sub(f, y3, y3, z3);
    Add(f, x3, y3, y3);
    Add(f, y3, x3, y3);
    Sub(f, x3, t1, y3);
    Add(f, y3, t1, y3);
    Mul(f, y3, x3, y3);
    Mul(f, x3, x3, t3);
    Add(f, t3, t2, t2);
    Add(f, t2, t2, t3);
    Mul(f, z3, c.b, z3);
    Sub(f, z3, z3, t2);
    Sub(f, z3, z3, t0);
    Add(f, t3, z3, z3);
    Add(f, z3, z3, t3);
    Add(f, t3, t0, t0);
    Add(f, t0, t3, t0);
    Sub(f, t0, t0, t2);
    Mul(f, t0, t0, z3);
    Add(f, y3, y3, t0);
    Mul(f, t0, p.y, p.z);
    Add(f, t0, t0, t0);
    Mul(f, z3, t0, z3);
    Sub(f, x3, x3, z3);
    Mul(f, z3, t0, t1);
    Add(f, z3, z3, z3);
    Add(f, z3, z3, z3);
    r.x = x3;
    r.y = y3;
    r.z = z3;
}

// x || y of p; false at infinity.
bool ToAffineBytes(const KvEcFastCurve& c, const Pt& p, uint8_t* out) {
    if (IsZeroMask(p.z) != 0) {
        return false;
    }
    KvFe256 zi, v;
    KvMontInv(&c.fp, &zi, &p.z);
    Mul(c.fp, v, p.x, zi);
    FromMont(c.fp, v, v);
    StoreBytes(out, c.len, v);
    Mul(c.fp, v, p.y, zi);
    FromMont(c.fp, v, v);
    StoreBytes(out + c.len, c.len, v);
    KvMemSafeClear(&zi, sizeof(zi));
    KvMemSafeClear(&v, sizeof(v));
    return true;
}

void FromAffineBytes(const KvEcFastCurve& c, const uint8_t* pt, Pt& r) {
    LoadBytes(r.x, pt, c.len);
    LoadBytes(r.y, pt + c.len, c.len);
    ToMont(c.fp, r.x, r.x);
    ToMont(c.fp, r.y, r.y);
    r.z = c.fp.one;
}

// Signed digits of a scalar below 2^256: digit i in [-(2^(w-1) - 1), 2^(w-1)], weight 2^(wi).
// Branch-free, so the digits of a secret scalar leave no timing trace.
void Recode(const KvFe256& k, int w, int count, int8_t* digits) {
    uint32_t carry = 0;
    const uint32_t half = 1u << (w - 1);
    for (int i = 0; i < count; ++i) {
        const int pos = i * w;
        uint64_t bits = k.w[pos / 64] >> (pos % 64);
        if (pos % 64 + w > 64 && pos / 64 < 3) {
            bits |= k.w[pos / 64 + 1] << (64 - pos % 64);
        }
        const uint32_t v = static_cast<uint32_t>(bits & ((1u << w) - 1)) + carry;
        const uint32_t big = (half - v) >> 31;  // 1 when v > half
        digits[i] = static_cast<int8_t>(static_cast<int32_t>(v) - static_cast<int32_t>(big << w));
        carry = big;
    }
}

void SplitDigit(int8_t d, uint32_t* mag, uint64_t* negMask) {
    const int32_t s = d >> 7;  // all ones when negative
    *mag = static_cast<uint32_t>((d ^ s) - s);
    *negMask = 0 - static_cast<uint64_t>(s & 1);
}

void CondNegateY(const KvEcFastCurve& c, KvFe256& y, uint64_t negMask) {
    KvFe256 ny;
    const KvFe256 zero = {{0, 0, 0, 0}};
    Sub(c.fp, ny, zero, y);
    Select(y, negMask, ny, y);
}

// k x G from the comb: one addition per window, the entry chosen by a full scan.
void MulGInternal(const KvEcFastCurve& c, const KvFe256& k, Pt& r) {
    int8_t digits[kCombWindows];
    Recode(k, kCombBits, kCombWindows, digits);
    SetInfinity(c, r);
    for (int i = 0; i < kCombWindows; ++i) {
        uint32_t mag;
        uint64_t neg;
        SplitDigit(digits[i], &mag, &neg);
        KvEcAff256 t = c.comb[0];
        const KvEcAff256* row = c.comb + i * kCombEntries;
        for (uint32_t j = 0; j < kCombEntries; ++j) {
            const uint64_t m = 0 - static_cast<uint64_t>(((j + 1) ^ mag) == 0);
            Select(t.x, m, row[j].x, t.x);
            Select(t.y, m, row[j].y, t.y);
        }
        CondNegateY(c, t.y, neg);
        const Pt entry = {t.x, t.y, c.fp.one};
        Pt sum;
        PtAdd(c, sum, r, entry);
        const uint64_t zeroDigit = 0 - static_cast<uint64_t>(mag == 0);
        SelectPt(r, zeroDigit, r, sum);
    }
    KvMemSafeClear(digits, sizeof(digits));
}

// k x P with a signed 5-bit window; the entry is chosen by a full scan.
void MulInternal(const KvEcFastCurve& c, const KvFe256& k, const Pt& p, Pt& r) {
    Pt table[kWinEntries];
    table[0] = p;
    PtDbl(c, table[1], p);
    for (int j = 2; j < kWinEntries; ++j) {
        PtAdd(c, table[j], table[j - 1], p);
    }
    int8_t digits[kWinCount];
    Recode(k, kWinBits, kWinCount, digits);
    SetInfinity(c, r);
    for (int i = kWinCount - 1; i >= 0; --i) {
        if (i != kWinCount - 1) {
            for (int s = 0; s < kWinBits; ++s) {
                PtDbl(c, r, r);
            }
        }
        uint32_t mag;
        uint64_t neg;
        SplitDigit(digits[i], &mag, &neg);
        Pt t;
        SetInfinity(c, t);
        for (uint32_t j = 0; j < kWinEntries; ++j) {
            const uint64_t m = 0 - static_cast<uint64_t>(((j + 1) ^ mag) == 0);
            SelectPt(t, m, table[j], t);
        }
        CondNegateY(c, t.y, neg);
        PtAdd(c, r, r, t);
    }
    KvMemSafeClear(digits, sizeof(digits));
    KvMemSafeClear(table, sizeof(table));
}

// Jacobian point (x = X / Z^2, y = Y / Z^3) for the variable-time path of verification,
// whose scalars are public; Z = 0 is the point at infinity.
struct Jac {
    KvFe256 x, y, z;
};

// dbl-2001-b, a = -3.
void JacDbl(const KvEcFastCurve& c, Jac& r, const Jac& p) {
    const KvMont256& f = c.fp;
    KvFe256 delta, gamma, beta, alpha, t, u;
    Sqr(f, delta, p.z);
    Sqr(f, gamma, p.y);
    Mul(f, beta, p.x, gamma);
    Sub(f, t, p.x, delta);
    Add(f, u, p.x, delta);
    Mul(f, alpha, t, u);
    Add(f, t, alpha, alpha);
    Add(f, alpha, alpha, t);
    Add(f, r.z, p.y, p.z);
    Sqr(f, r.z, r.z);
    Sub(f, r.z, r.z, gamma);
    Sub(f, r.z, r.z, delta);
    Add(f, beta, beta, beta);
    Add(f, beta, beta, beta);  // 4 beta
    Sqr(f, r.x, alpha);
    Sub(f, r.x, r.x, beta);
    Sub(f, r.x, r.x, beta);
    Sub(f, t, beta, r.x);
    Mul(f, t, alpha, t);
    Sqr(f, gamma, gamma);
    Add(f, gamma, gamma, gamma);
    Add(f, gamma, gamma, gamma);
    Add(f, gamma, gamma, gamma);  // 8 gamma^2
    Sub(f, r.y, t, gamma);
}

// add-2007-bl with the special cases handled by branches (public data only).
void JacAdd(const KvEcFastCurve& c, Jac& r, const Jac& p, const Jac& q) {
    const KvMont256& f = c.fp;
    if (IsZeroMask(p.z) != 0) {
        r = q;
        return;
    }
    if (IsZeroMask(q.z) != 0) {
        r = p;
        return;
    }
    KvFe256 z1z1, z2z2, u1, u2, s1, s2, h, i, j, rr, v, t;
    Sqr(f, z1z1, p.z);
    Sqr(f, z2z2, q.z);
    Mul(f, u1, p.x, z2z2);
    Mul(f, u2, q.x, z1z1);
    Mul(f, s1, p.y, q.z);
    Mul(f, s1, s1, z2z2);
    Mul(f, s2, q.y, p.z);
    Mul(f, s2, s2, z1z1);
    Sub(f, h, u2, u1);
    Sub(f, rr, s2, s1);
    if (IsZeroMask(h) != 0) {
        if (IsZeroMask(rr) != 0) {
            JacDbl(c, r, p);
        } else {
            std::memset(&r, 0, sizeof(r));
            r.x = c.fp.one;
            r.y = c.fp.one;
        }
        return;
    }
    Add(f, rr, rr, rr);
    Add(f, i, h, h);
    Sqr(f, i, i);
    Mul(f, j, h, i);
    Mul(f, v, u1, i);
    Add(f, t, p.z, q.z);
    Sqr(f, t, t);
    Sub(f, t, t, z1z1);
    Sub(f, t, t, z2z2);
    Mul(f, r.z, t, h);
    Sqr(f, r.x, rr);
    Sub(f, r.x, r.x, j);
    Sub(f, r.x, r.x, v);
    Sub(f, r.x, r.x, v);
    Sub(f, t, v, r.x);
    Mul(f, t, rr, t);
    Mul(f, s1, s1, j);
    Add(f, s1, s1, s1);
    Sub(f, r.y, t, s1);
}

void JacNeg(const KvEcFastCurve& c, Jac& r, const Jac& p) {
    const KvFe256 zero = {{0, 0, 0, 0}};
    r.x = p.x;
    Sub(c.fp, r.y, zero, p.y);
    r.z = p.z;
}

// k x P by width-5 NAF, variable time: for public scalars only.
void MulPublic(const KvEcFastCurve& c, const KvFe256& k, const Pt& p, Pt& r) {
    Jac odd[8];  // P, 3P, ..., 15P
    odd[0] = {p.x, p.y, p.z};
    Jac twice;
    JacDbl(c, twice, odd[0]);
    for (int j = 1; j < 8; ++j) {
        JacAdd(c, odd[j], odd[j - 1], twice);
    }
    int8_t naf[257] = {0};
    KvFe256 v = k;
    int len = 0;
    while ((v.w[0] | v.w[1] | v.w[2] | v.w[3]) != 0) {
        int d = 0;
        if (v.w[0] & 1) {
            d = static_cast<int>(v.w[0] & 31);
            if (d > 16) {
                d -= 32;
            }
            uint64_t b = 0;
            const uint64_t sub = d > 0 ? static_cast<uint64_t>(d) : 0;
            const uint64_t add = d < 0 ? static_cast<uint64_t>(-d) : 0;
            v.w[0] = SubBorrow(v.w[0], sub, 0, &b);
            for (int i = 1; i < 4; ++i) {
                v.w[i] = SubBorrow(v.w[i], 0, b, &b);
            }
            uint64_t cy = 0;
            v.w[0] = AddCarry(v.w[0], add, 0, &cy);
            for (int i = 1; i < 4; ++i) {
                v.w[i] = AddCarry(v.w[i], 0, cy, &cy);
            }
        }
        naf[len++] = static_cast<int8_t>(d);
        for (int i = 0; i < 3; ++i) {
            v.w[i] = (v.w[i] >> 1) | (v.w[i + 1] << 63);
        }
        v.w[3] >>= 1;
    }
    Jac acc;
    std::memset(&acc, 0, sizeof(acc));
    acc.x = c.fp.one;
    acc.y = c.fp.one;
    for (int i = len - 1; i >= 0; --i) {
        JacDbl(c, acc, acc);
        const int d = naf[i];
        if (d > 0) {
            JacAdd(c, acc, acc, odd[d / 2]);
        } else if (d < 0) {
            Jac neg;
            JacNeg(c, neg, odd[-d / 2]);
            JacAdd(c, acc, acc, neg);
        }
    }
    // To projective: (X Z : Y : Z^3).
    Mul(c.fp, r.x, acc.x, acc.z);
    r.y = acc.y;
    Sqr(c.fp, r.z, acc.z);
    Mul(c.fp, r.z, r.z, acc.z);
    if (IsZeroMask(acc.z) != 0) {
        SetInfinity(c, r);
    }
}

void LoadScalar(const KvEcFastCurve& c, const uint8_t* k, KvFe256& r) {
    LoadBytes(r, k, c.len);
}

bool BuildComb(KvEcFastCurve* c) {
    const size_t count = static_cast<size_t>(kCombWindows) * kCombEntries;
    Pt* pts = static_cast<Pt*>(std::malloc(count * sizeof(Pt)));
    KvFe256* prefix = static_cast<KvFe256*>(std::malloc(count * sizeof(KvFe256)));
    c->comb = static_cast<KvEcAff256*>(std::malloc(count * sizeof(KvEcAff256)));
    if (pts == nullptr || prefix == nullptr || c->comb == nullptr) {
        std::free(pts);
        std::free(prefix);
        std::free(c->comb);
        c->comb = nullptr;
        return false;
    }
    Pt base = {c->g.x, c->g.y, c->fp.one};
    for (int i = 0; i < kCombWindows; ++i) {
        Pt* row = pts + i * kCombEntries;
        row[0] = base;
        for (int j = 1; j < kCombEntries; ++j) {
            PtAdd(*c, row[j], row[j - 1], base);
        }
        PtDbl(*c, base, row[kCombEntries - 1]);  // 2^(6(i+1)) G
    }
    // One inversion for all entries (Montgomery's trick); none of them is at infinity.
    prefix[0] = pts[0].z;
    for (size_t i = 1; i < count; ++i) {
        Mul(c->fp, prefix[i], prefix[i - 1], pts[i].z);
    }
    KvFe256 inv;
    KvMontInv(&c->fp, &inv, &prefix[count - 1]);
    for (size_t i = count; i-- > 0;) {
        KvFe256 zi;
        if (i == 0) {
            zi = inv;
        } else {
            Mul(c->fp, zi, inv, prefix[i - 1]);
            Mul(c->fp, inv, inv, pts[i].z);
        }
        Mul(c->fp, c->comb[i].x, pts[i].x, zi);
        Mul(c->fp, c->comb[i].y, pts[i].y, zi);
    }
    std::free(pts);
    std::free(prefix);
    return true;
}

}  // namespace

bool KvEcFastInit(KvEcFastCurve* c, uint32_t len, const uint8_t* p, const uint8_t* b,
                  const uint8_t* gx, const uint8_t* gy) {
    uint8_t buf[32] = {0};
    c->len = len;
    std::memcpy(buf + 32 - len, p, len);
    KvMontInit(&c->fp, buf);
    LoadBytes(c->b, b, len);
    ToMont(c->fp, c->b, c->b);
    LoadBytes(c->g.x, gx, len);
    LoadBytes(c->g.y, gy, len);
    ToMont(c->fp, c->g.x, c->g.x);
    ToMont(c->fp, c->g.y, c->g.y);
    return BuildComb(c);
}

bool KvEcFastOnCurve(const KvEcFastCurve* c, const uint8_t* pt) {
    KvFe256 x, y;
    LoadBytes(x, pt, c->len);
    LoadBytes(y, pt + c->len, c->len);
    if (!Less(x, c->fp.m) || !Less(y, c->fp.m)) {
        return false;
    }
    const KvMont256& f = c->fp;
    ToMont(f, x, x);
    ToMont(f, y, y);
    // y^2 = x^3 - 3x + b
    KvFe256 lhs, rhs, t;
    Sqr(f, lhs, y);
    Sqr(f, rhs, x);
    Mul(f, rhs, rhs, x);
    Add(f, t, x, x);
    Add(f, t, t, x);
    Sub(f, rhs, rhs, t);
    Add(f, rhs, rhs, c->b);
    return Equal(lhs, rhs);
}

bool KvEcFastMulG(const KvEcFastCurve* c, const uint8_t* k, uint8_t* out) {
    KvFe256 s;
    LoadScalar(*c, k, s);
    Pt r;
    MulGInternal(*c, s, r);
    KvMemSafeClear(&s, sizeof(s));
    return ToAffineBytes(*c, r, out);
}

bool KvEcFastMul(const KvEcFastCurve* c, const uint8_t* k, const uint8_t* pt, uint8_t* out) {
    KvFe256 s;
    LoadScalar(*c, k, s);
    Pt p, r;
    FromAffineBytes(*c, pt, p);
    MulInternal(*c, s, p, r);
    KvMemSafeClear(&s, sizeof(s));
    // k x P is a shared secret in decryption and key agreement.
    const bool ok = ToAffineBytes(*c, r, out);
    KvMemSafeClear(&r, sizeof(r));
    return ok;
}

bool KvEcFastMulAdd(const KvEcFastCurve* c, const uint8_t* u1, const uint8_t* u2, const uint8_t* pt,
                    uint8_t* out) {
    KvFe256 s1, s2;
    LoadScalar(*c, u1, s1);
    LoadScalar(*c, u2, s2);
    Pt p, a, b;
    FromAffineBytes(*c, pt, p);
    MulGInternal(*c, s1, a);
    MulPublic(*c, s2, p, b);
    PtAdd(*c, a, a, b);
    return ToAffineBytes(*c, a, out);
}

bool KvEcFastAdd(const KvEcFastCurve* c, const uint8_t* p1, const uint8_t* p2, uint8_t* out) {
    Pt a, b;
    FromAffineBytes(*c, p1, a);
    FromAffineBytes(*c, p2, b);
    PtAdd(*c, a, a, b);
    return ToAffineBytes(*c, a, out);
}
