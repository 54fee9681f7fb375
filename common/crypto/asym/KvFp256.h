#pragma once
// Montgomery arithmetic modulo an odd number below 2^256, on four 64-bit limbs.
//
// Serves as the scalar field (the group order) of the curves up to 256 bits, and lends its
// number type and helpers to the SM2 prime field (KvSm2Field.h). Every operation runs in time
// independent of the values, so it may carry private scalars and nonces.

#include <x86intrin.h>

#include <cstdint>

struct KvFe256 {
    uint64_t w[4];  // little-endian limbs
};

struct KvMont256 {
    uint64_t m[4];  // the modulus
    uint64_t k0;    // -m^-1 mod 2^64
    KvFe256 rr;     // R^2 mod m, R = 2^256
    KvFe256 one;    // R mod m: 1 in Montgomery form
    KvFe256 rrr;    // R^3 mod m
};

namespace kvfp {

using u128 = unsigned __int128;

using ull = unsigned long long;

// The carry intrinsics compile to add/adc chains, which the compiler does not find on its
// own in 128-bit arithmetic.
inline uint64_t AddCarry(uint64_t a, uint64_t b, uint64_t carryIn, uint64_t* carryOut) {
    ull s;
    *carryOut = _addcarry_u64(static_cast<unsigned char>(carryIn), a, b, &s);
    return s;
}

inline uint64_t SubBorrow(uint64_t a, uint64_t b, uint64_t borrowIn, uint64_t* borrowOut) {
    ull d;
    *borrowOut = _subborrow_u64(static_cast<unsigned char>(borrowIn), a, b, &d);
    return d;
}

// r = mask ? a : b, mask all ones or zero.
inline void Select(KvFe256& r, uint64_t mask, const KvFe256& a, const KvFe256& b) {
    for (int i = 0; i < 4; ++i) {
        r.w[i] = (a.w[i] & mask) | (b.w[i] & ~mask);
    }
}

// r = c ? x : y for c 0 or 1. Conditional moves, because the compiler turns masked selects
// into vector code through memory, which stalls on store forwarding.
// (Limbs as uint64_t or as the unsigned long long of the carry intrinsics.)
template <class Limb>
inline void CondSelect(KvFe256& r, uint64_t c, const Limb x[4], const Limb y[4]) {
    uint64_t r0 = y[0], r1 = y[1], r2 = y[2], r3 = y[3];
    __asm__(
        "testq %[c], %[c]\n\t"
        "cmovnzq %[x0], %[r0]\n\t"
        "cmovnzq %[x1], %[r1]\n\t"
        "cmovnzq %[x2], %[r2]\n\t"
        "cmovnzq %[x3], %[r3]"
        : [r0] "+r"(r0), [r1] "+r"(r1), [r2] "+r"(r2), [r3] "+r"(r3)
        : [c] "r"(c), [x0] "r"(x[0]), [x1] "r"(x[1]), [x2] "r"(x[2]), [x3] "r"(x[3])
        : "cc");
    r.w[0] = r0;
    r.w[1] = r1;
    r.w[2] = r2;
    r.w[3] = r3;
}

// Subtracts m from the 257-bit value (hi, t) when the value is at least m.
inline void ReduceOnce(const KvMont256& f, KvFe256& r, uint64_t hi, const KvFe256& t) {
    ull s[4], d;
    const ull u[4] = {t.w[0], t.w[1], t.w[2], t.w[3]};
    unsigned char b = _subborrow_u64(0, u[0], f.m[0], &s[0]);
    b = _subborrow_u64(b, u[1], f.m[1], &s[1]);
    b = _subborrow_u64(b, u[2], f.m[2], &s[2]);
    b = _subborrow_u64(b, u[3], f.m[3], &s[3]);
    b = _subborrow_u64(b, hi, 0, &d);
    CondSelect(r, b, u, s);
}

inline void Add(const KvMont256& f, KvFe256& r, const KvFe256& a, const KvFe256& b) {
    KvFe256 t;
    uint64_t c = 0;
    for (int i = 0; i < 4; ++i) {
        t.w[i] = AddCarry(a.w[i], b.w[i], c, &c);
    }
    ReduceOnce(f, r, c, t);
}

inline void Sub(const KvMont256& f, KvFe256& r, const KvFe256& a, const KvFe256& b) {
    KvFe256 t;
    uint64_t bo = 0;
    for (int i = 0; i < 4; ++i) {
        t.w[i] = SubBorrow(a.w[i], b.w[i], bo, &bo);
    }
    const uint64_t mask = 0 - bo;
    uint64_t c = 0;
    for (int i = 0; i < 4; ++i) {
        r.w[i] = AddCarry(t.w[i], f.m[i] & mask, c, &c);
    }
}

// r = a * b / R mod m (CIOS); a and b below m. The four products of a round are added in
// two carry chains (low halves, then high halves) so that they overlap.
inline void Mul(const KvMont256& f, KvFe256& r, const KvFe256& a, const KvFe256& b) {
    ull t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, d;
    for (int i = 0; i < 4; ++i) {
        const uint64_t bi = b.w[i];
        const u128 p0 = static_cast<u128>(a.w[0]) * bi;
        const u128 p1 = static_cast<u128>(a.w[1]) * bi;
        const u128 p2 = static_cast<u128>(a.w[2]) * bi;
        const u128 p3 = static_cast<u128>(a.w[3]) * bi;
        unsigned char c = _addcarry_u64(0, t0, static_cast<ull>(p0), &t0);
        c = _addcarry_u64(c, t1, static_cast<ull>(p1), &t1);
        c = _addcarry_u64(c, t2, static_cast<ull>(p2), &t2);
        c = _addcarry_u64(c, t3, static_cast<ull>(p3), &t3);
        c = _addcarry_u64(c, t4, 0, &t4);
        ull t5 = c;
        c = _addcarry_u64(0, t1, static_cast<ull>(p0 >> 64), &t1);
        c = _addcarry_u64(c, t2, static_cast<ull>(p1 >> 64), &t2);
        c = _addcarry_u64(c, t3, static_cast<ull>(p2 >> 64), &t3);
        c = _addcarry_u64(c, t4, static_cast<ull>(p3 >> 64), &t4);
        t5 += c;

        const uint64_t q = t0 * f.k0;
        const u128 m0 = static_cast<u128>(q) * f.m[0];
        const u128 m1 = static_cast<u128>(q) * f.m[1];
        const u128 m2 = static_cast<u128>(q) * f.m[2];
        const u128 m3 = static_cast<u128>(q) * f.m[3];
        c = _addcarry_u64(0, t0, static_cast<ull>(m0), &d);  // low word becomes zero
        c = _addcarry_u64(c, t1, static_cast<ull>(m1), &t1);
        c = _addcarry_u64(c, t2, static_cast<ull>(m2), &t2);
        c = _addcarry_u64(c, t3, static_cast<ull>(m3), &t3);
        c = _addcarry_u64(c, t4, 0, &t4);
        t5 += c;
        c = _addcarry_u64(0, t1, static_cast<ull>(m0 >> 64), &t0);
        c = _addcarry_u64(c, t2, static_cast<ull>(m1 >> 64), &t1);
        c = _addcarry_u64(c, t3, static_cast<ull>(m2 >> 64), &t2);
        c = _addcarry_u64(c, t4, static_cast<ull>(m3 >> 64), &t3);
        t4 = t5 + c;
    }
    const KvFe256 t = {{t0, t1, t2, t3}};
    ReduceOnce(f, r, t4, t);
}

inline void Sqr(const KvMont256& f, KvFe256& r, const KvFe256& a) {
    Mul(f, r, a, a);
}

inline uint64_t IsZeroMask(const KvFe256& a) {
    const uint64_t v = a.w[0] | a.w[1] | a.w[2] | a.w[3];
    return 0 - (((v | (0 - v)) >> 63) ^ 1);
}

inline bool Equal(const KvFe256& a, const KvFe256& b) {
    return ((a.w[0] ^ b.w[0]) | (a.w[1] ^ b.w[1]) | (a.w[2] ^ b.w[2]) | (a.w[3] ^ b.w[3])) == 0;
}

// Plain (non-Montgomery) numbers: comparison and byte conversion.
inline bool Less(const KvFe256& a, const uint64_t* m) {
    uint64_t b = 0;
    for (int i = 0; i < 4; ++i) {
        SubBorrow(a.w[i], m[i], b, &b);
    }
    return b != 0;
}

inline void FromBytes(KvFe256& r, const uint8_t be[32]) {
    for (int i = 0; i < 4; ++i) {
        uint64_t v = 0;
        for (int j = 0; j < 8; ++j) {
            v = (v << 8) | be[(3 - i) * 8 + j];
        }
        r.w[i] = v;
    }
}

inline void ToBytes(uint8_t be[32], const KvFe256& a) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j) {
            be[(3 - i) * 8 + j] = static_cast<uint8_t>(a.w[i] >> (56 - 8 * j));
        }
    }
}

// Any 256-bit value into Montgomery form (reduced modulo m on the way).
inline void ToMont(const KvMont256& f, KvFe256& r, const KvFe256& a) {
    Mul(f, r, a, f.rr);
}

inline void FromMont(const KvMont256& f, KvFe256& r, const KvFe256& a) {
    const KvFe256 one = {{1, 0, 0, 0}};
    Mul(f, r, a, one);
}

}  // namespace kvfp

// Sets up the modulus (odd, below 2^256, big-endian bytes).
void KvMontInit(KvMont256* f, const uint8_t mod[32]);

// r = a^-1 mod m (Montgomery in and out), in time independent of a; 0 stays 0.
void KvMontInv(const KvMont256* f, KvFe256* r, const KvFe256* a);
