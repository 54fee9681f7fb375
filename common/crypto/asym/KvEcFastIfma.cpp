#include "crypto/asym/KvEcFastIfma.h"

#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "platform/base/KvMem.h"

// Compiled for AVX-512 IFMA whatever the build's target; called only where the processor has
// it. Helpers are inlined into the functions that carry the same target.
#define KV_IFMA_FN __attribute__((target("avx512f,avx512ifma")))
#define KV_IFMA_INLINE __attribute__((target("avx512f,avx512ifma"), always_inline)) inline

struct KvEcIfmaComb {
    int windows;
    int entries;
    uint64_t* limbs;  // [row][entry][x limbs 0..4, y limbs 0..4]
};

namespace {

constexpr int kLimbs = 5;
constexpr int kEntryWords = 2 * kLimbs;
constexpr uint64_t kMask52 = (1ull << 52) - 1;
// p, 4p and 2^260 mod p (1 in the vector code's Montgomery form) in 52-bit limbs.
constexpr uint64_t kP[kLimbs] = {0xFFFFFFFFFFFFFull, 0xFF00000000FFFull, 0xFFFFFFFFFFFFFull,
                                 0xFFFFFFFFFFFFFull, 0xFFFFFFFEFFFFull};
constexpr uint64_t k4P[kLimbs] = {0xFFFFFFFFFFFFCull, 0xFC00000003FFFull, 0xFFFFFFFFFFFFFull,
                                  0xFFFFFFFFFFFFFull, 0x3FFFFFFFBFFFFull};
constexpr uint64_t kOne[kLimbs] = {0x10, 0xFFFFFFFF0000ull, 0, 0, 0x100000};

bool HasIfma() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512ifma") != 0;
    }();
    return has;
}

// Eight field elements: l[i] holds limb i (bits 52 i ..) of each lane.
struct Fe {
    __m512i l[kLimbs];
};

struct Pt {
    Fe x, y, z;
};

KV_IFMA_INLINE __m512i Bc(uint64_t v) {
    return _mm512_set1_epi64(static_cast<long long>(v));
}

// Shifts of every lane, in the compiler's vector arithmetic: the shift intrinsics of GCC 12
// warn of the undefined value they pass through.
using U64x8 = uint64_t __attribute__((vector_size(64)));
using I64x8 = int64_t __attribute__((vector_size(64)));

KV_IFMA_INLINE __m512i Srl(__m512i a, int n) {
    return reinterpret_cast<__m512i>(reinterpret_cast<U64x8>(a) >> n);
}
KV_IFMA_INLINE __m512i Sra(__m512i a, int n) {
    return reinterpret_cast<__m512i>(reinterpret_cast<I64x8>(a) >> n);
}
KV_IFMA_INLINE __m512i Sll(__m512i a, int n) {
    return reinterpret_cast<__m512i>(reinterpret_cast<U64x8>(a) << n);
}

KV_IFMA_INLINE void Constant(Fe& r, const uint64_t c[kLimbs]) {
    for (int i = 0; i < kLimbs; ++i) {
        r.l[i] = Bc(c[i]);
    }
}

// Carries of limbs 0..3 moved up, signed (a subtraction leaves limbs below zero); limb 4 keeps
// what is left, which is the value's top and not negative.
KV_IFMA_INLINE void Norm(Fe& a) {
    const __m512i m = Bc(kMask52);
    for (int i = 0; i < kLimbs - 1; ++i) {
        a.l[i + 1] = _mm512_add_epi64(a.l[i + 1], Sra(a.l[i], 52));
        a.l[i] = _mm512_and_si512(a.l[i], m);
    }
}

// A value below 2^262 brought below 2^257 with 52-bit limbs: its bits from 2^256 up count h
// times 2^256 mod p = 2^224 + 2^96 - 2^64 + 1, added into the limbs those powers fall in.
KV_IFMA_INLINE void Fold(Fe& a) {
    Norm(a);
    const __m512i h = Srl(a.l[4], 48);
    a.l[4] = _mm512_and_si512(a.l[4], Bc((1ull << 48) - 1));
    a.l[0] = _mm512_add_epi64(a.l[0], h);
    a.l[1] = _mm512_add_epi64(a.l[1], _mm512_sub_epi64(Sll(h, 44), Sll(h, 12)));
    a.l[4] = _mm512_add_epi64(a.l[4], Sll(h, 16));
    Norm(a);
}

// a - b + 4p: positive for b below 2^257.
KV_IFMA_INLINE void Sub(Fe& r, const Fe& a, const Fe& b) {
    for (int i = 0; i < kLimbs; ++i) {
        r.l[i] = _mm512_sub_epi64(_mm512_add_epi64(a.l[i], Bc(k4P[i])), b.l[i]);
    }
    Fold(r);
}

// r = a b / 2^260 mod p for a, b below 2^257: at most a b / 2^260 + p < 2^257. The products
// go into ten column sums (lower halves into their column, upper halves into the next); then
// five Montgomery steps, whose quotient digit is the column itself (p = -1 mod 2^52).
KV_IFMA_INLINE void Mul(Fe& r, const Fe& a, const Fe& b) {
    __m512i t[2 * kLimbs];
    for (__m512i& c : t) {
        c = _mm512_setzero_si512();
    }
    for (int i = 0; i < kLimbs; ++i) {
        for (int j = 0; j < kLimbs; ++j) {
            t[i + j] = _mm512_madd52lo_epu64(t[i + j], a.l[i], b.l[j]);
            t[i + j + 1] = _mm512_madd52hi_epu64(t[i + j + 1], a.l[i], b.l[j]);
        }
    }
    const __m512i m = Bc(kMask52);
    for (int i = 0; i < kLimbs; ++i) {
        const __m512i q = _mm512_and_si512(t[i], m);
        for (int j = 0; j < kLimbs; ++j) {
            t[i + j] = _mm512_madd52lo_epu64(t[i + j], q, Bc(kP[j]));
            t[i + j + 1] = _mm512_madd52hi_epu64(t[i + j + 1], q, Bc(kP[j]));
        }
        t[i + 1] = _mm512_add_epi64(t[i + 1], Srl(t[i], 52));
    }
    for (int i = 0; i < kLimbs; ++i) {
        r.l[i] = t[kLimbs + i];
    }
    Norm(r);
}

// r = mask ? a : r, lane by lane.
KV_IFMA_INLINE void Blend(Fe& r, __mmask8 mask, const Fe& a) {
    for (int i = 0; i < kLimbs; ++i) {
        r.l[i] = _mm512_mask_mov_epi64(r.l[i], mask, a.l[i]);
    }
}

// r = p + (x2, y2), q affine (8M + 3S), without the cases of equal points and infinity.
KV_IFMA_INLINE void AddMixed(Pt& r, const Pt& p, const Fe& x2, const Fe& y2) {
    Fe z1z1, u2, s2, h, rr, hh, hhh, v, t;
    Mul(z1z1, p.z, p.z);
    Mul(u2, x2, z1z1);
    Mul(s2, y2, p.z);
    Mul(s2, s2, z1z1);
    Sub(h, u2, p.x);
    Sub(rr, s2, p.y);
    Mul(hh, h, h);
    Mul(hhh, h, hh);
    Mul(v, p.x, hh);
    Mul(r.z, p.z, h);
    // X3 = rr^2 - hhh - 2v, Y3 = rr (v - X3) - Y1 hhh
    Mul(t, p.y, hhh);
    Mul(r.x, rr, rr);
    Sub(r.x, r.x, hhh);
    Sub(r.x, r.x, v);
    Sub(r.x, r.x, v);
    Sub(v, v, r.x);
    Mul(r.y, rr, v);
    Sub(r.y, r.y, t);
}

// Each lane's entry mag (from 1) of a row, or zeros for 0. Every entry is read for every
// lane; the broadcast is kept apart from the masked move, so that the load is never one the
// processor could skip for lanes that do not want it.
KV_IFMA_INLINE void Select(const uint64_t* row, int entries, __m512i mag, Fe& x, Fe& y) {
    for (int i = 0; i < kLimbs; ++i) {
        x.l[i] = _mm512_setzero_si512();
        y.l[i] = _mm512_setzero_si512();
    }
    for (int j = 0; j < entries; ++j) {
        const __mmask8 k = _mm512_cmpeq_epi64_mask(mag, Bc(static_cast<uint64_t>(j) + 1));
        const uint64_t* e = row + j * kEntryWords;
        for (int i = 0; i < kLimbs; ++i) {
            __m512i bx = Bc(e[i]);
            __m512i by = Bc(e[kLimbs + i]);
            __asm__("" : "+v"(bx), "+v"(by));
            x.l[i] = _mm512_mask_mov_epi64(x.l[i], k, bx);
            y.l[i] = _mm512_mask_mov_epi64(y.l[i], k, by);
        }
    }
}

KV_IFMA_FN void CombSum(const KvEcIfmaComb* comb, const int8_t* digits,
                        uint64_t out[3][kLimbs][8]) {
    const int windows = comb->windows;
    Fe one, zero;
    Constant(one, kOne);
    for (__m512i& l : zero.l) {
        l = _mm512_setzero_si512();
    }
    Pt r = {zero, zero, zero};
    __mmask8 infinity = 0xFF;
    for (int w = 0; w < windows; ++w) {
        long long d[8];
        for (int lane = 0; lane < 8; ++lane) {
            d[lane] = digits[lane * windows + w];
        }
        const __m512i dv = _mm512_loadu_si512(d);
        const I64x8 sign = reinterpret_cast<I64x8>(dv) >> 63;
        const __m512i mag = reinterpret_cast<__m512i>((reinterpret_cast<I64x8>(dv) ^ sign) - sign);
        const __mmask8 negative = _mm512_cmplt_epi64_mask(dv, _mm512_setzero_si512());
        const __mmask8 nonzero = _mm512_cmpneq_epi64_mask(dv, _mm512_setzero_si512());
        Fe qx, qy, ny;
        Select(comb->limbs + static_cast<size_t>(w) * comb->entries * kEntryWords, comb->entries,
               mag, qx, qy);
        Sub(ny, zero, qy);
        Blend(qy, negative, ny);
        // Lanes past their first non-zero digit add the entry; lanes still at infinity take it;
        // lanes with a zero digit keep what they have.
        Pt s;
        AddMixed(s, r, qx, qy);
        const __mmask8 add = nonzero & static_cast<__mmask8>(~infinity);
        const __mmask8 take = nonzero & infinity;
        Blend(r.x, add, s.x);
        Blend(r.y, add, s.y);
        Blend(r.z, add, s.z);
        Blend(r.x, take, qx);
        Blend(r.y, take, qy);
        Blend(r.z, take, one);
        infinity &= static_cast<__mmask8>(~nonzero);
    }
    Blend(r.z, infinity, zero);
    const Fe* parts[3] = {&r.x, &r.y, &r.z};
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < kLimbs; ++i) {
            _mm512_storeu_si512(out[c][i], parts[c]->l[i]);
        }
    }
}

// A lane's value (52-bit limbs, below 2^257) reduced, in the scalar code's Montgomery form:
// v / 2^260 is the number, and the scalar product with 2^252 takes v to v 2^-4 = v 2^256 / 2^260.
KvFe256 ToScalarForm(const uint64_t l[kLimbs]) {
    uint64_t w[5] = {l[0] | l[1] << 52, l[1] >> 12 | l[2] << 40, l[2] >> 24 | l[3] << 28,
                     l[3] >> 36 | l[4] << 16, l[4] >> 48};
    // Below 2^257 < 3p: p comes off at most twice, chosen without branches.
    for (int round = 0; round < 2; ++round) {
        uint64_t t[5], borrow = 0;
        for (int i = 0; i < 4; ++i) {
            t[i] = kvfp::SubBorrow(w[i], kvsm2f::kP[i], borrow, &borrow);
        }
        t[4] = kvfp::SubBorrow(w[4], 0, borrow, &borrow);
        const uint64_t keep = 0 - borrow;  // all ones when w < p
        for (int i = 0; i < 5; ++i) {
            w[i] = (w[i] & keep) | (t[i] & ~keep);
        }
    }
    const KvFe256 v = {{w[0], w[1], w[2], w[3]}};
    const KvFe256 twoTo252 = {{0, 0, 0, 1ull << 60}};
    KvFe256 r;
    kvsm2f::Mul(r, v, twoTo252);
    KvMemSafeClear(w, sizeof(w));
    return r;
}

// An element of the scalar code's form (reduced) in 52-bit limbs of the vector code's form:
// v 2^4 mod p by four doublings.
void ToVectorForm(const KvFe256& v, uint64_t l[kLimbs]) {
    KvFe256 t = v;
    for (int i = 0; i < 4; ++i) {
        kvsm2f::Add(t, t, t);
    }
    l[0] = t.w[0] & kMask52;
    l[1] = (t.w[0] >> 52 | t.w[1] << 12) & kMask52;
    l[2] = (t.w[1] >> 40 | t.w[2] << 24) & kMask52;
    l[3] = (t.w[2] >> 28 | t.w[3] << 36) & kMask52;
    l[4] = t.w[3] >> 16;
}

}  // namespace

KvEcIfmaComb* KvEcIfmaCombNew(const KvEcAff256* comb, int windows, int entries) {
    if (!HasIfma()) {
        return nullptr;
    }
    const size_t count = static_cast<size_t>(windows) * entries;
    auto* c = static_cast<KvEcIfmaComb*>(std::malloc(sizeof(KvEcIfmaComb)));
    auto* limbs = static_cast<uint64_t*>(std::malloc(count * kEntryWords * sizeof(uint64_t)));
    if (c == nullptr || limbs == nullptr) {
        std::free(c);
        std::free(limbs);
        return nullptr;
    }
    for (size_t i = 0; i < count; ++i) {
        ToVectorForm(comb[i].x, limbs + i * kEntryWords);
        ToVectorForm(comb[i].y, limbs + i * kEntryWords + kLimbs);
    }
    *c = KvEcIfmaComb{windows, entries, limbs};
    return c;
}

void KvEcIfmaCombSum(const KvEcIfmaComb* comb, const int8_t* digits, KvFe256 x[8], KvFe256 y[8],
                     KvFe256 z[8]) {
    uint64_t out[3][kLimbs][8];
    CombSum(comb, digits, out);
    KvFe256* parts[3] = {x, y, z};
    for (int c = 0; c < 3; ++c) {
        for (int lane = 0; lane < 8; ++lane) {
            uint64_t l[kLimbs];
            for (int i = 0; i < kLimbs; ++i) {
                l[i] = out[c][i][lane];
            }
            parts[c][lane] = ToScalarForm(l);
            KvMemSafeClear(l, sizeof(l));
        }
    }
    KvMemSafeClear(out, sizeof(out));
}
