#include "crypto/asym/KvEcFast.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "crypto/asym/KvEcFastIfma.h"
#include "platform/base/KvMem.h"

using kvfp::IsZeroMask;
using namespace kvsm2f;

namespace {

// 7-bit windows: 37 additions for a multiple of G, against 43 with 6 bits; the longer rows
// (64 entries) cost less to scan than the six additions saved.
constexpr int kCombBits = 7;
constexpr int kCombWindows = (256 + kCombBits - 1) / kCombBits;  // 37
constexpr int kCombEntries = 1 << (kCombBits - 1);               // 64
// 6-bit windows for other points: 42 additions against 51 with 5 bits, for a table twice as
// long, which co-Z additions make at about half the cost of mixed ones.
constexpr int kWinBits = 6;
constexpr int kWinCount = (256 + kWinBits - 1) / kWinBits;  // 43
constexpr int kWinEntries = 1 << (kWinBits - 1);            // 32
constexpr int kOddGBits = 8;
constexpr int kOddGEntries = 1 << (kOddGBits - 2);  // G, 3G, ..., 127G

// Jacobian point: x = X / Z^2, y = Y / Z^3; Z = 0 is the point at infinity.
struct Jac {
    KvFe256 x, y, z;
};

void LoadBytes(KvFe256& r, const uint8_t* src, uint32_t len) {
    uint8_t buf[32] = {0};
    std::memcpy(buf + 32 - len, src, len);
    kvfp::FromBytes(r, buf);
    KvMemSafeClear(buf, sizeof(buf));  // the bytes may be a private scalar
}

void StoreBytes(uint8_t* dst, uint32_t len, const KvFe256& a) {
    uint8_t buf[32];
    kvfp::ToBytes(buf, a);
    std::memcpy(dst, buf + 32 - len, len);
    KvMemSafeClear(buf, sizeof(buf));  // the bytes may be a shared secret
}

void SetInfinity(Jac& r) {
    r.x = kOne;
    r.y = kOne;
    r.z = KvFe256{{0, 0, 0, 0}};
}

// r = mask ? a : b, mask all ones or zero; conditional moves, a third of the masking's work.
void SelectJac(Jac& r, uint64_t mask, const Jac& a, const Jac& b) {
    const uint64_t c = mask & 1;
    kvfp::CondSelect(r.x, c, a.x.w, b.x.w);
    kvfp::CondSelect(r.y, c, a.y.w, b.y.w);
    kvfp::CondSelect(r.z, c, a.z.w, b.z.w);
}

// Doubling for a = -3 (4M + 4S). The textbook form, M = 3 (X - Z^2)(X + Z^2), S = 4 X Y^2,
// X3 = M^2 - 2S, Y3 = M (S - X3) - 8 Y^4, Z3 = 2 Y Z, is taken at the same point's other
// coordinates (X3 / 4, Y3 / 8, Z3 / 2) (a Jacobian point is (l^2 X, l^3 Y, l Z) for any l
// but 0; here l = 1/2): with M' = M / 2 and S' = S / 4 = X Y^2 that is X' = M'^2 - 2S',
// Y' = M' (S' - X') - Y^4, Z' = Y Z: the same products, and two sums, a halving and five
// differences in place of five sums, a halving and four differences (a difference costs two
// thirds of a sum here; k x P about 4 % faster). Infinity stays infinity. r may be p.
void Dbl(Jac& r, const Jac& p) {
    KvFe256 zz, m, t, yy, s;
    Sqr(zz, p.z);
    Sqr(yy, p.y);
    Add(m, p.x, zz);
    Sub(t, p.x, zz);
    Mul(r.z, p.y, p.z);  // p.z is not read again
    Mul(s, yy, p.x);     // p.x and p.y neither
    Mul(m, m, t);
    Sqr(yy, yy);  // Y^4
    Half(t, m);
    Add(m, m, t);  // M' = 3/2 (X - Z^2)(X + Z^2)
    Sqr(r.x, m);
    Sub(r.x, r.x, s);
    Sub(r.x, r.x, s);
    Sub(t, s, r.x);
    Mul(r.y, m, t);
    Sub(r.y, r.y, yy);
}

// The tail shared by both additions: with H = U2 - U1 and R = S2 - S1 of the two inputs,
// X3 = R^2 - H^3 - 2 U1 H^2 and Y3 = R (U1 H^2 - X3) - S1 H^3. Z3 (= Z1 Z2 H) is left to the
// caller. Unscaled H and R cost the same products as scaling both by 2, and no additions.
void AddTail(Jac& out, const KvFe256& u1, const KvFe256& s1, const KvFe256& h, const KvFe256& rr) {
    KvFe256 hh, hhh, v, t;
    Sqr(hh, h);
    Mul(hhh, h, hh);
    Mul(v, u1, hh);
    Sqr(out.x, rr);
    Sub(out.x, out.x, hhh);
    Sub(out.x, out.x, v);
    Sub(out.x, out.x, v);
    Sub(t, v, out.x);
    Mul(out.y, rr, t);
    Mul(t, s1, hhh);
    Sub(out.y, out.y, t);
}

// Equal inputs make the addition formulas fail, so that case doubles instead. The branch
// depends only on whether the two inputs are the same point, which in a multiplication by a
// secret scalar happens for a handful of scalars out of 2^256; inputs at infinity are
// handled by selection, without branches.
bool SameFinitePoint(const KvFe256& h, const KvFe256& rr, uint64_t pInf, uint64_t qInf) {
    return (IsZeroMask(h) & IsZeroMask(rr) & ~pInf & ~qInf) != 0;
}

// r = p + q, q affine, and at infinity when qInf is all ones (8M + 3S).
void AddMixed(Jac& r, const Jac& p, const KvEcAff256& q, uint64_t qInf) {
    KvFe256 z1z1, u2, s2, h, rr;
    Sqr(z1z1, p.z);
    Mul(u2, q.x, z1z1);
    Mul(s2, p.z, z1z1);
    Mul(s2, s2, q.y);
    Sub(h, u2, p.x);
    Sub(rr, s2, p.y);
    const uint64_t pInf = IsZeroMask(p.z);
    if (SameFinitePoint(h, rr, pInf, qInf)) {
        Dbl(r, p);
        return;
    }
    Jac out;
    AddTail(out, p.x, p.y, h, rr);
    Mul(out.z, p.z, h);
    const Jac qj = {q.x, q.y, kOne};
    SelectJac(out, pInf, qj, out);
    SelectJac(r, qInf, p, out);  // straight into r: a copy of fresh limbs would stall
}

// r = p + q (12M + 4S).
void AddJac(Jac& r, const Jac& p, const Jac& q) {
    KvFe256 z1z1, z2z2, u1, u2, s1, s2, h, rr;
    Sqr(z1z1, p.z);
    Sqr(z2z2, q.z);
    Mul(u1, p.x, z2z2);
    Mul(u2, q.x, z1z1);
    Mul(s1, p.y, q.z);
    Mul(s1, s1, z2z2);
    Mul(s2, q.y, p.z);
    Mul(s2, s2, z1z1);
    Sub(h, u2, u1);
    Sub(rr, s2, s1);
    const uint64_t pInf = IsZeroMask(p.z);
    const uint64_t qInf = IsZeroMask(q.z);
    if (SameFinitePoint(h, rr, pInf, qInf)) {
        Dbl(r, p);
        return;
    }
    Jac out;
    AddTail(out, u1, s1, h, rr);
    Mul(out.z, p.z, q.z);
    Mul(out.z, out.z, h);
    SelectJac(out, pInf, q, out);
    SelectJac(r, qInf, p, out);
}

// Co-Z addition: r = p + q for p = (X1, Y1) on q's Z, and p is moved to r's Z (5M + 2S,
// against 8M + 3S for a mixed addition). With D = X2 - X1, A = D^2, B = X1 A, C = X2 A,
// E = Y2 - Y1: X3 = E^2 - B - C, Y3 = E (B - X3) - Y1 (C - B), Z3 = Z D, and p becomes
// (B, Y1 (C - B)). p must not be q or -q, nor either at infinity; r may be q.
void ZAddU(Jac& r, KvEcAff256& p, const Jac& q) {
    KvFe256 d, a, c, e, t;
    Sub(d, q.x, p.x);
    Sub(e, q.y, p.y);
    Sqr(a, d);
    Mul(p.x, p.x, a);  // B
    Mul(c, q.x, a);
    Mul(r.z, q.z, d);
    Sub(t, c, p.x);
    Mul(p.y, p.y, t);
    Sqr(r.x, e);
    Sub(r.x, r.x, p.x);
    Sub(r.x, r.x, c);
    Sub(t, p.x, r.x);
    Mul(r.y, e, t);
    Sub(r.y, r.y, p.y);
}

// x || y of p; false at infinity.
bool ToAffineBytes(const KvEcFastCurve& c, const Jac& p, uint8_t* out) {
    if (IsZeroMask(p.z) != 0) {
        return false;
    }
    KvFe256 zi, zi2, v;
    Inv(zi, p.z);
    Sqr(zi2, zi);
    Mul(v, p.x, zi2);
    FromMont(v, v);
    StoreBytes(out, c.len, v);
    Mul(zi, zi, zi2);
    Mul(v, p.y, zi);
    FromMont(v, v);
    StoreBytes(out + c.len, c.len, v);
    KvMemSafeClear(&zi, sizeof(zi));
    KvMemSafeClear(&zi2, sizeof(zi2));
    KvMemSafeClear(&v, sizeof(v));
    return true;
}

void FromAffineBytes(const KvEcFastCurve& c, const uint8_t* pt, Jac& r) {
    LoadBytes(r.x, pt, c.len);
    LoadBytes(r.y, pt + c.len, c.len);
    ToMont(r.x, r.x);
    ToMont(r.y, r.y);
    r.z = kOne;
}

// Signed digits of a scalar below 2^256: digit i in [-(2^(w-1) - 1), 2^(w-1)], weight 2^(wi).
// Branch-free, so the digits of a secret scalar leave no timing trace.
void Recode(const KvFe256& k, int w, int count, int8_t* digits) {
    uint32_t carry = 0;
    const uint32_t half = 1u << (w - 1);
    for (int i = 0; i < count; ++i) {
        const int pos = i * w;
        uint64_t bits = pos < 256 ? k.w[pos / 64] >> (pos % 64) : 0;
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

void CondNegate(KvFe256& y, uint64_t negMask) {
    KvFe256 ny;
    Neg(ny, y);
    kvfp::CondSelect(y, negMask & 1, ny.w, y.w);
}

// Entry mag (from 1) of a table of count entries (an even number) of W words (W a multiple of
// 4), or zeros for 0. Every entry is read and masked, so the memory access pattern does not
// depend on mag; two accumulators take alternate entries, so that the masked ORs do not wait
// on each other. The table is read in vectors V: 128-bit ones anywhere, 256-bit ones where the
// processor has AVX2, 512-bit ones where it has AVX-512 and the entries are a multiple of them.
template <size_t W, class V>
__attribute__((always_inline)) inline void ScanWith(const uint64_t* table, uint32_t count,
                                                    uint32_t mag, uint64_t* out) {
    constexpr size_t kLanes = sizeof(V) / sizeof(uint64_t);
    constexpr size_t kVecs = W / kLanes;
    V acc[2][kVecs] = {};
    const V target = V{} + mag;
    const V one = V{} + 1;
    const V two = one + one;
    V index[2] = {one, two};  // the entry number each accumulator looks at, from 1
    for (uint32_t j = 0; j < count; j += 2) {
        for (size_t h = 0; h < 2; ++h) {
            const V m = (V)(index[h] == target);  // all ones at the wanted entry
            for (size_t w = 0; w < kVecs; ++w) {
                V e;
                std::memcpy(&e, table + (j + h) * W + w * kLanes, sizeof(V));
                acc[h][w] |= e & m;
            }
            index[h] += two;
        }
    }
    for (size_t w = 0; w < kVecs; ++w) {
        const V v = acc[0][w] | acc[1][w];
        std::memcpy(out + w * kLanes, &v, sizeof(V));
    }
}

using V2 = uint64_t __attribute__((vector_size(16)));
using V4 = uint64_t __attribute__((vector_size(32)));
using V8 = uint64_t __attribute__((vector_size(64)));

template <size_t W>
void ScanEntrySse2(const uint64_t* table, uint32_t count, uint32_t mag, uint64_t* out) {
    ScanWith<W, V2>(table, count, mag, out);
}

template <size_t W>
__attribute__((target("avx2"))) void ScanEntryAvx2(const uint64_t* table, uint32_t count,
                                                   uint32_t mag, uint64_t* out) {
    ScanWith<W, V4>(table, count, mag, out);
}

template <size_t W>
__attribute__((target("avx512f"))) void ScanEntryAvx512(const uint64_t* table, uint32_t count,
                                                        uint32_t mag, uint64_t* out) {
    ScanWith<W, V8>(table, count, mag, out);
}

// Decided on first use, in ordinary code: no resolver runs before the sanitizers start.
bool HasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

bool HasAvx512() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }();
    return has;
}

template <size_t W>
void ScanEntry(const uint64_t* table, uint32_t count, uint32_t mag, uint64_t* out) {
    if constexpr (W % 8 == 0) {
        if (HasAvx512()) {  // one read per affine entry of the comb
            ScanEntryAvx512<W>(table, count, mag, out);
            return;
        }
    }
    if (HasAvx2()) {
        ScanEntryAvx2<W>(table, count, mag, out);
    } else {
        ScanEntrySse2<W>(table, count, mag, out);
    }
}

static_assert(sizeof(KvEcAff256) == 8 * sizeof(uint64_t), "affine entries are packed");
static_assert(sizeof(Jac) == 12 * sizeof(uint64_t), "Jacobian entries are packed");

// k x G from the comb: one mixed addition per window. For a secret scalar the entry is
// chosen by a full scan of its row; for a public one it is read directly.
void MulGInternal(const KvEcFastCurve& c, const KvFe256& k, bool secret, Jac& r) {
    int8_t digits[kCombWindows];
    Recode(k, kCombBits, kCombWindows, digits);
    for (int i = 0; i < kCombWindows; ++i) {
        uint32_t mag;
        uint64_t neg;
        SplitDigit(digits[i], &mag, &neg);
        const KvEcAff256* row = c.comb + i * kCombEntries;
        KvEcAff256 t = row[0];
        if (secret) {
            ScanEntry<8>(row[0].x.w, kCombEntries, mag, t.x.w);
        } else if (mag != 0) {
            t = row[mag - 1];
        }
        CondNegate(t.y, neg);
        const uint64_t zero = 0 - static_cast<uint64_t>(mag == 0);
        if (i == 0) {  // the first entry is the sum so far: Z = 1, or 0 for the digit 0
            const KvFe256 infZ = {{0, 0, 0, 0}};
            r.x = t.x;
            r.y = t.y;
            kvfp::CondSelect(r.z, zero & 1, infZ.w, kOne.w);
            continue;
        }
        AddMixed(r, r, t, zero);
    }
    KvMemSafeClear(digits, sizeof(digits));
}

// k x P with a signed 6-bit window; the entry is chosen by a full scan.
void MulInternal(const KvFe256& k, const KvEcAff256& p, Jac& r) {
    // table[j] = (j + 1) P: 2P by doubling, then each next multiple by a co-Z addition of P,
    // kept on the Z of the latest multiple. P has prime order n, so no multiple below n meets
    // +-P.
    Jac table[kWinEntries];
    table[0] = {p.x, p.y, kOne};
    Dbl(table[1], table[0]);
    KvEcAff256 cur;  // X and Y of P on the Z of the latest multiple
    KvFe256 zz, zzz;
    Sqr(zz, table[1].z);
    Mul(zzz, zz, table[1].z);
    Mul(cur.x, p.x, zz);
    Mul(cur.y, p.y, zzz);
    for (int j = 2; j < kWinEntries; ++j) {
        ZAddU(table[j], cur, table[j - 1]);
    }
    int8_t digits[kWinCount];
    Recode(k, kWinBits, kWinCount, digits);
    for (int i = kWinCount - 1; i >= 0; --i) {
        uint32_t mag;
        uint64_t neg;
        SplitDigit(digits[i], &mag, &neg);
        Jac t;  // all zeros, the point at infinity (Z = 0), for the digit 0
        ScanEntry<12>(table[0].x.w, kWinEntries, mag, t.x.w);
        CondNegate(t.y, neg);
        if (i == kWinCount - 1) {  // the top entry is the sum so far
            r = t;
            continue;
        }
        for (int s = 0; s < kWinBits; ++s) {
            Dbl(r, r);
        }
        AddJac(r, r, t);
    }
    KvMemSafeClear(digits, sizeof(digits));
    KvMemSafeClear(table, sizeof(table));
}

// Width-w NAF of k (public, below n): digits odd in [-(2^(w-1) - 1), 2^(w-1) - 1] or 0;
// returns the length.
int Naf(const KvFe256& k, int w, int8_t naf[257]) {
    const int full = 1 << w;
    KvFe256 v = k;
    int len = 0;
    while ((v.w[0] | v.w[1] | v.w[2] | v.w[3]) != 0) {
        int d = 0;
        if (v.w[0] & 1) {
            d = static_cast<int>(v.w[0] & static_cast<uint64_t>(full - 1));
            if (d > full / 2) {
                d -= full;
            }
            uint64_t b = 0;
            const uint64_t sub = d > 0 ? static_cast<uint64_t>(d) : 0;
            const uint64_t add = d < 0 ? static_cast<uint64_t>(-d) : 0;
            v.w[0] = kvfp::SubBorrow(v.w[0], sub, 0, &b);
            for (int i = 1; i < 4; ++i) {
                v.w[i] = kvfp::SubBorrow(v.w[i], 0, b, &b);
            }
            uint64_t cy = 0;
            v.w[0] = kvfp::AddCarry(v.w[0], add, 0, &cy);
            for (int i = 1; i < 4; ++i) {
                v.w[i] = kvfp::AddCarry(v.w[i], 0, cy, &cy);
            }
        }
        naf[len++] = static_cast<int8_t>(d);
        for (int i = 0; i < 3; ++i) {
            v.w[i] = (v.w[i] >> 1) | (v.w[i + 1] << 63);
        }
        v.w[3] >>= 1;
    }
    return len;
}

// u1 x G + u2 x P in one chain of doublings, variable time: for public scalars only. u1 uses
// the precomputed odd multiples of G (width 8), u2 odd multiples of P made here (width 5).
void MulAddPublic(const KvEcFastCurve& c, const KvFe256& u1, const KvFe256& u2, const Jac& p,
                  Jac& r) {
    Jac odd[8];  // P, 3P, ..., 15P
    odd[0] = p;
    Jac twice;
    Dbl(twice, p);
    for (int j = 1; j < 8; ++j) {
        AddJac(odd[j], odd[j - 1], twice);
    }
    int8_t nafG[257] = {0}, nafP[257] = {0};
    const int lenG = Naf(u1, kOddGBits, nafG);
    const int lenP = Naf(u2, 5, nafP);
    SetInfinity(r);
    for (int i = (lenG > lenP ? lenG : lenP) - 1; i >= 0; --i) {
        Dbl(r, r);
        if (nafP[i] != 0) {
            Jac q = odd[(nafP[i] < 0 ? -nafP[i] : nafP[i]) / 2];
            if (nafP[i] < 0) {
                Neg(q.y, q.y);
            }
            AddJac(r, r, q);
        }
        if (nafG[i] != 0) {
            KvEcAff256 q = c.oddG[(nafG[i] < 0 ? -nafG[i] : nafG[i]) / 2];
            if (nafG[i] < 0) {
                Neg(q.y, q.y);
            }
            AddMixed(r, r, q, 0);
        }
    }
}

// out[i] = pts[i] in affine form, with one inversion for all (Montgomery's trick); none of
// the points is at infinity.
void ToAffineBatch(const Jac* pts, KvFe256* prefix, size_t count, KvEcAff256* out) {
    prefix[0] = pts[0].z;
    for (size_t i = 1; i < count; ++i) {
        Mul(prefix[i], prefix[i - 1], pts[i].z);
    }
    KvFe256 inv;
    Inv(inv, prefix[count - 1]);
    for (size_t i = count; i-- > 0;) {
        KvFe256 zi, zi2;
        if (i == 0) {
            zi = inv;
        } else {
            Mul(zi, inv, prefix[i - 1]);
            Mul(inv, inv, pts[i].z);
        }
        Sqr(zi2, zi);
        Mul(out[i].x, pts[i].x, zi2);
        Mul(zi, zi, zi2);
        Mul(out[i].y, pts[i].y, zi);
        KvMemSafeClear(&zi, sizeof(zi));
        KvMemSafeClear(&zi2, sizeof(zi2));
    }
    KvMemSafeClear(&inv, sizeof(inv));  // of nonce points, secret
}

// The comb and the odd multiples of G, in one allocation.
bool BuildTables(KvEcFastCurve* c) {
    const size_t combCount = static_cast<size_t>(kCombWindows) * kCombEntries;
    const size_t count = combCount + kOddGEntries;
    Jac* pts = static_cast<Jac*>(std::malloc(count * sizeof(Jac)));
    KvFe256* prefix = static_cast<KvFe256*>(std::malloc(count * sizeof(KvFe256)));
    KvEcAff256* affine = static_cast<KvEcAff256*>(std::malloc(count * sizeof(KvEcAff256)));
    if (pts == nullptr || prefix == nullptr || affine == nullptr) {
        std::free(pts);
        std::free(prefix);
        std::free(affine);
        return false;
    }
    const Jac g = {c->g.x, c->g.y, kOne};
    Jac base = g;
    for (int i = 0; i < kCombWindows; ++i) {
        Jac* row = pts + i * kCombEntries;
        row[0] = base;
        for (int j = 1; j < kCombEntries; ++j) {
            AddJac(row[j], row[j - 1], base);
        }
        Dbl(base, row[kCombEntries - 1]);  // 2^(7(i+1)) G
    }
    Jac* odd = pts + combCount;
    Jac twice;
    Dbl(twice, g);
    odd[0] = g;
    for (int j = 1; j < kOddGEntries; ++j) {
        AddJac(odd[j], odd[j - 1], twice);
    }
    ToAffineBatch(pts, prefix, count, affine);
    c->comb = affine;
    c->oddG = affine + combCount;
    c->ifma = KvEcIfmaCombNew(c->comb, kCombWindows, kCombEntries);
    std::free(pts);
    std::free(prefix);
    return true;
}

}  // namespace

bool KvEcFastInit(KvEcFastCurve* c, uint32_t len, const uint8_t* p, const uint8_t* b,
                  const uint8_t* gx, const uint8_t* gy) {
    KvFe256 m;
    LoadBytes(m, p, len);
    const KvFe256 sm2 = {{kP[0], kP[1], kP[2], kP[3]}};
    if (len != 32 || !kvfp::Equal(m, sm2)) {
        return false;
    }
    c->len = len;
    LoadBytes(c->b, b, len);
    ToMont(c->b, c->b);
    LoadBytes(c->g.x, gx, len);
    LoadBytes(c->g.y, gy, len);
    ToMont(c->g.x, c->g.x);
    ToMont(c->g.y, c->g.y);
    return BuildTables(c);
}

bool KvEcFastOnCurve(const KvEcFastCurve* c, const uint8_t* pt) {
    KvFe256 x, y;
    LoadBytes(x, pt, c->len);
    LoadBytes(y, pt + c->len, c->len);
    if (!kvfp::Less(x, kP) || !kvfp::Less(y, kP)) {
        return false;
    }
    ToMont(x, x);
    ToMont(y, y);
    // y^2 = x^3 - 3x + b
    KvFe256 lhs, rhs, t;
    Sqr(lhs, y);
    Sqr(rhs, x);
    Mul(rhs, rhs, x);
    Add(t, x, x);
    Add(t, t, x);
    Sub(rhs, rhs, t);
    Add(rhs, rhs, c->b);
    return kvfp::Equal(lhs, rhs);
}

bool KvEcFastMulG(const KvEcFastCurve* c, const uint8_t* k, uint8_t* out) {
    KvFe256 s;
    LoadBytes(s, k, c->len);
    Jac r;
    MulGInternal(*c, s, true, r);
    KvMemSafeClear(&s, sizeof(s));
    return ToAffineBytes(*c, r, out);
}

namespace {

// A group this large or larger goes to the vector code, which costs the same for one lane as
// for eight.
constexpr uint32_t kIfmaGroupMin = 4;

// k_i x G (Jacobian) for up to eight scalars through the vector code. A lane it leaves at
// z = 0 (the point at infinity, or an addition its formulas leave out) is made again by the
// scalar code, whose additions are complete.
void MulGEight(const KvEcFastCurve& c, const KvFe256* k, uint32_t count, Jac* out) {
    int8_t digits[8 * kCombWindows] = {0};
    for (uint32_t i = 0; i < count; ++i) {
        Recode(k[i], kCombBits, kCombWindows, digits + i * kCombWindows);
    }
    KvFe256 x[8], y[8], z[8];
    KvEcIfmaCombSum(c.ifma, digits, x, y, z);
    for (uint32_t i = 0; i < count; ++i) {
        out[i] = {x[i], y[i], z[i]};
        if (IsZeroMask(z[i]) != 0) {  // never for a drawn scalar
            MulGInternal(c, k[i], true, out[i]);
        }
    }
    KvMemSafeClear(digits, sizeof(digits));
    for (KvFe256* part : {x, y, z}) {
        KvMemSafeClear(part, 8 * sizeof(KvFe256));
    }
}

}  // namespace

bool KvEcFastMulGBatch(const KvEcFastCurve* c, const uint8_t* k, uint32_t count, uint8_t* out) {
    if (count == 0 || count > KV_EC_FAST_MAX_BATCH) {
        return false;
    }
    KvFe256 s[KV_EC_FAST_MAX_BATCH];
    Jac pts[KV_EC_FAST_MAX_BATCH];
    KvFe256 prefix[KV_EC_FAST_MAX_BATCH];
    KvEcAff256 affine[KV_EC_FAST_MAX_BATCH];
    for (uint32_t i = 0; i < count; ++i) {
        LoadBytes(s[i], k + i * c->len, c->len);
    }
    for (uint32_t i = 0; i < count;) {
        const uint32_t group = count - i < 8 ? count - i : 8;
        if (c->ifma != nullptr && group >= kIfmaGroupMin) {
            MulGEight(*c, s + i, group, pts + i);
            i += group;
        } else {
            MulGInternal(*c, s[i], true, pts[i]);
            ++i;
        }
    }
    uint64_t infinity = 0;
    for (uint32_t i = 0; i < count; ++i) {
        infinity |= IsZeroMask(pts[i].z);
    }
    const bool ok = infinity == 0;  // only for a multiple of n, never for a drawn scalar
    if (ok) {
        ToAffineBatch(pts, prefix, count, affine);
        for (uint32_t i = 0; i < count; ++i) {
            KvFe256 v;
            FromMont(v, affine[i].x);
            StoreBytes(out + 2 * i * c->len, c->len, v);
            FromMont(v, affine[i].y);
            StoreBytes(out + (2 * i + 1) * c->len, c->len, v);
        }
    }
    // The scalars, the Z coordinates and their inverses would tell the scalars.
    KvMemSafeClear(s, sizeof(s));
    KvMemSafeClear(pts, sizeof(pts));
    KvMemSafeClear(prefix, sizeof(prefix));
    KvMemSafeClear(affine, sizeof(affine));
    return ok;
}

bool KvEcFastMul(const KvEcFastCurve* c, const uint8_t* k, const uint8_t* pt, uint8_t* out) {
    KvFe256 s;
    LoadBytes(s, k, c->len);
    Jac p, r;
    FromAffineBytes(*c, pt, p);
    MulInternal(s, KvEcAff256{p.x, p.y}, r);
    KvMemSafeClear(&s, sizeof(s));
    // k x P is a shared secret in decryption and key agreement.
    const bool ok = ToAffineBytes(*c, r, out);
    KvMemSafeClear(&r, sizeof(r));
    return ok;
}

bool KvEcFastMulAdd(const KvEcFastCurve* c, const uint8_t* u1, const uint8_t* u2, const uint8_t* pt,
                    uint8_t* out) {
    KvFe256 s1, s2;
    LoadBytes(s1, u1, c->len);
    LoadBytes(s2, u2, c->len);
    Jac p, a;
    FromAffineBytes(*c, pt, p);
    MulAddPublic(*c, s1, s2, p, a);
    return ToAffineBytes(*c, a, out);
}

bool KvEcFastMulAddXModN(const KvEcFastCurve* c, const uint8_t* u1, const uint8_t* u2,
                         const uint8_t* pt, const uint8_t* n, const uint8_t* v) {
    KvFe256 s1, s2, order, x;
    LoadBytes(s1, u1, c->len);
    LoadBytes(s2, u2, c->len);
    LoadBytes(order, n, c->len);
    LoadBytes(x, v, c->len);
    Jac p, a;
    FromAffineBytes(*c, pt, p);
    MulAddPublic(*c, s1, s2, p, a);
    if (IsZeroMask(a.z) != 0) {
        return false;
    }
    KvFe256 zz;
    Sqr(zz, a.z);
    // The affine x (= X / Z^2) lies below p < 2n, so its residue is v when it is v or v + n.
    for (int candidate = 0; candidate < 2; ++candidate) {
        KvFe256 xm, t;
        ToMont(xm, x);
        Mul(t, xm, zz);
        if (kvfp::Equal(t, a.x)) {
            return true;
        }
        uint64_t carry = 0;
        for (int i = 0; i < 4; ++i) {
            x.w[i] = kvfp::AddCarry(x.w[i], order.w[i], carry, &carry);
        }
        if (carry != 0 || !kvfp::Less(x, kP)) {
            return false;
        }
    }
    return false;
}

bool KvEcFastAdd(const KvEcFastCurve* c, const uint8_t* p1, const uint8_t* p2, uint8_t* out) {
    Jac a, b;
    FromAffineBytes(*c, p1, a);
    FromAffineBytes(*c, p2, b);
    AddJac(a, a, b);
    return ToAffineBytes(*c, a, out);
}
