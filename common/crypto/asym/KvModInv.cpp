#include "crypto/asym/KvModInv.h"

#include "platform/base/KvMem.h"

// gcc's vectorizer turns the short word loops here into vector code that reads back words just
// stored one by one, stalling on store forwarding: scalar code is about a fifth faster. (clang
// has no such pragma.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-vectorize")
#endif

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr int kInner = 31;
constexpr uint64_t kLow = (1ull << kInner) - 1;
// 2 x 256 - 1 binary steps suffice; 17 x 31 = 527.
constexpr int kOuter = (2 * 256 - 1 + kInner - 1) / kInner;

uint64_t NonZeroMask(uint64_t x) {
    return 0 - ((x | (0 - x)) >> 63);
}

// The 64-bit approximations of a and b: the low 31 bits exact, then the top 33 bits of the
// longer of the two (at least 64 bits long), aligned alike for both.
void Approximate(const uint64_t a[4], const uint64_t b[4], uint64_t* at, uint64_t* bt) {
    uint64_t ah = a[1], al = a[0], bh = b[1], bl = b[0];
    for (int i = 2; i < 4; ++i) {
        const uint64_t m = NonZeroMask(a[i] | b[i]);
        ah = (a[i] & m) | (ah & ~m);
        al = (a[i - 1] & m) | (al & ~m);
        bh = (b[i] & m) | (bh & ~m);
        bl = (b[i - 1] & m) | (bl & ~m);
    }
    const uint64_t top = ah | bh;
    // Leading zeros of the window's high word, 64 when it is zero (the values fit 64 bits).
    const int lz = __builtin_clzll(top | 1) + static_cast<int>(top == 0);
    const int shift = 95 - lz;  // keeps the top 33 bits of the window
    const u128 wa = (static_cast<u128>(ah) << 64) | al;
    const u128 wb = (static_cast<u128>(bh) << 64) | bl;
    *at = (a[0] & kLow) | (static_cast<uint64_t>(wa >> shift) << kInner);
    *bt = (b[0] & kLow) | (static_cast<uint64_t>(wb >> shift) << kInner);
}

// Both factors of one value share a word, f + B in the low half and g + B in the high half
// (B = 2^31 - 1), so that one subtraction, swap or doubling serves both: the bias keeps either
// half from borrowing from the other while its factor lies in [-B, 2^31]. Within the 31 steps
// the factors of a stay below 2^31 in magnitude (reaching it would take a singular step
// matrix, whose determinant is in fact +-2^j), and those of b below 2^30 until their last
// doubling, which is therefore made on the unpacked values.
constexpr uint64_t kBias = 0x7FFFFFFF7FFFFFFFull;
constexpr int64_t kHalfBias = 0x7FFFFFFF;

// One binary-GCD step on the approximations and the packed factors pa, pb. For an odd a the
// step keeps |a - b| / 2 and, when a was the smaller, moves a into b (the swap); both
// differences are formed and picked with conditional moves, so that the chain through a is a
// subtraction, two moves and a shift (half the length of the masked form), in time
// independent of the values.
template <bool kDoubleB>
__attribute__((always_inline)) inline void InnerStep(uint64_t& at, uint64_t& bt, uint64_t& pa,
                                                     uint64_t& pb) {
    uint64_t d, e, f, g, h, k;
    __asm__(
        "movq %[bt], %[e]\n\t"
        "subq %[at], %[e]\n\t"  // b - a
        "movq %[pb], %[f]\n\t"
        "subq %[pa], %[f]\n\t"
        "addq %[c], %[f]\n\t"  // factors of b - a
        "movq %[pa], %[g]\n\t"
        "subq %[pb], %[g]\n\t"
        "addq %[c], %[g]\n\t"  // factors of a - b
        "movq %[bt], %[h]\n\t"
        "movq %[pb], %[k]\n\t"
        "movq %[at], %[d]\n\t"
        "subq %[bt], %[d]\n\t"  // a - b; CF: a < b
        "cmovbq %[e], %[d]\n\t"
        "cmovbq %[f], %[g]\n\t"
        "cmovbq %[at], %[h]\n\t"
        "cmovbq %[pa], %[k]\n\t"
        "testq $1, %[at]\n\t"
        "cmovnzq %[d], %[at]\n\t"
        "cmovnzq %[g], %[pa]\n\t"
        "cmovnzq %[h], %[bt]\n\t"
        "cmovnzq %[k], %[pb]\n\t"
        "shrq $1, %[at]"
        : [at] "+r"(at), [bt] "+r"(bt), [pa] "+r"(pa), [pb] "+r"(pb), [d] "=&r"(d), [e] "=&r"(e),
          [f] "=&r"(f), [g] "=&r"(g), [h] "=&r"(h), [k] "=&r"(k)
        : [c] "r"(kBias)
        : "cc");
    if (kDoubleB) {
        pb = pb + pb - kBias;
    }
}

int64_t LowFactor(uint64_t p) {
    return static_cast<int64_t>(p & 0xFFFFFFFFu) - kHalfBias;
}

int64_t HighFactor(uint64_t p) {
    return static_cast<int64_t>(p >> 32) - kHalfBias;
}

// 31 binary-GCD steps on the approximations, collecting the factors: the new a is
// (a f0 + b g0) / 2^31 and the new b (a f1 + b g1) / 2^31.
void InnerSteps(uint64_t at, uint64_t bt, int64_t* f0, int64_t* g0, int64_t* f1, int64_t* g1) {
    uint64_t pa = kBias + 1;                                 // f0 = 1, g0 = 0
    uint64_t pb = kBias + (static_cast<uint64_t>(1) << 32);  // f1 = 0, g1 = 1
    for (int j = 0; j < kInner - 1; ++j) {
        InnerStep<true>(at, bt, pa, pb);
    }
    InnerStep<false>(at, bt, pa, pb);
    *f0 = LowFactor(pa);
    *g0 = HighFactor(pa);
    *f1 = 2 * LowFactor(pb);
    *g1 = 2 * HighFactor(pb);
}

// t = a f + b g as a 320-bit two's complement number.
void LinComb(uint64_t t[5], const uint64_t a[4], const uint64_t b[4], int64_t f, int64_t g) {
    i128 acc = 0;
    for (int i = 0; i < 4; ++i) {
        acc += static_cast<i128>(a[i]) * f + static_cast<i128>(b[i]) * g;
        t[i] = static_cast<uint64_t>(acc);
        acc >>= 64;
    }
    t[4] = static_cast<uint64_t>(acc);
}

// out = |(a f + b g) / 2^31| (the division is exact); the sign as a mask is returned.
uint64_t UpdateValue(uint64_t out[4], const uint64_t a[4], const uint64_t b[4], int64_t f,
                     int64_t g) {
    uint64_t t[5];
    LinComb(t, a, b, f, g);
    const uint64_t neg = 0 - (t[4] >> 63);
    unsigned char c = static_cast<unsigned char>(neg & 1);
    for (int i = 0; i < 4; ++i) {
        const uint64_t v = (t[i] >> kInner) | (t[i + 1] << (64 - kInner));
        unsigned long long s;
        c = _addcarry_u64(c, v ^ neg, 0, &s);
        out[i] = s;
    }
    return neg;
}

// out = (u f + v g) / 2^31 mod m for u, v < m and |f| + |g| <= 2^31: a multiple of m
// clears the low 31 bits first, which leaves a value in [-m, 2m).
void UpdateCoef(uint64_t out[4], const uint64_t u[4], const uint64_t v[4], int64_t f, int64_t g,
                const uint64_t m[4], uint64_t k0) {
    uint64_t t[5];
    LinComb(t, u, v, f, g);
    const uint64_t q = (t[0] * k0) & kLow;
    u128 c = 0;
    for (int i = 0; i < 4; ++i) {
        c += static_cast<u128>(q) * m[i] + t[i];
        t[i] = static_cast<uint64_t>(c);
        c >>= 64;
    }
    t[4] += static_cast<uint64_t>(c);
    uint64_t s[5];
    for (int i = 0; i < 4; ++i) {
        s[i] = (t[i] >> kInner) | (t[i + 1] << (64 - kInner));
    }
    s[4] = static_cast<uint64_t>(static_cast<int64_t>(t[4]) >> kInner);
    // Negative: add m.
    const uint64_t neg = 0 - (s[4] >> 63);
    unsigned long long w;
    unsigned char cy = 0;
    for (int i = 0; i < 4; ++i) {
        cy = _addcarry_u64(cy, s[i], m[i] & neg, &w);
        s[i] = w;
    }
    _addcarry_u64(cy, s[4], 0, &w);
    s[4] = w;
    // At least m: subtract m.
    uint64_t d[4];
    unsigned char bo = 0;
    for (int i = 0; i < 4; ++i) {
        bo = _subborrow_u64(bo, s[i], m[i], &w);
        d[i] = w;
    }
    _subborrow_u64(bo, s[4], 0, &w);
    const uint64_t keep = 0 - (w >> 63);  // s < m
    for (int i = 0; i < 4; ++i) {
        out[i] = (s[i] & keep) | (d[i] & ~keep);
    }
}

void CondNegate(int64_t* f, int64_t* g, uint64_t neg) {
    const int64_t n = static_cast<int64_t>(neg);
    *f = (*f ^ n) - n;
    *g = (*g ^ n) - n;
}

}  // namespace

void KvModInvOdd(const uint64_t m[4], uint64_t k0, const KvFe256& a, KvFe256& r) {
    uint64_t x[4], y[4], u[4] = {1, 0, 0, 0}, v[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        x[i] = a.w[i];
        y[i] = m[i];
    }
    for (int step = 0; step < kOuter; ++step) {
        uint64_t at, bt;
        Approximate(x, y, &at, &bt);
        int64_t f0, g0, f1, g1;
        InnerSteps(at, bt, &f0, &g0, &f1, &g1);
        uint64_t nx[4], ny[4], nu[4], nv[4];
        CondNegate(&f0, &g0, UpdateValue(nx, x, y, f0, g0));
        CondNegate(&f1, &g1, UpdateValue(ny, x, y, f1, g1));
        UpdateCoef(nu, u, v, f0, g0, m, k0);
        UpdateCoef(nv, u, v, f1, g1, m, k0);
        for (int i = 0; i < 4; ++i) {
            x[i] = nx[i];
            y[i] = ny[i];
            u[i] = nu[i];
            v[i] = nv[i];
        }
    }
    // y ends at the GCD: the inverse when that is 1.
    const uint64_t one = ~NonZeroMask((y[0] ^ 1) | y[1] | y[2] | y[3]);
    for (int i = 0; i < 4; ++i) {
        r.w[i] = v[i] & one;
    }
    KvMemSafeClear(x, sizeof(x));
    KvMemSafeClear(y, sizeof(y));
    KvMemSafeClear(u, sizeof(u));
    KvMemSafeClear(v, sizeof(v));
}
