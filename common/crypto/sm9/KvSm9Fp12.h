#pragma once
// F_q^12 = F_q^4[w]/(w^3 - v), the field of the SM9 pairing values, with the Frobenius map,
// exponentiation and the 384-byte encoding.
//
// The Frobenius map needs the constant X = u^((q - 1)/6), set once by Fp12SetFrobenius before
// any pairing (the library's SM9 start-up does it) and read-only afterwards.

#include <cstdint>

#include "crypto/sm9/KvSm9Field.h"

namespace kvsm9 {

struct Fp12 {
    Fp4 a, b, c;  // a + b w + c w^2
};

constexpr uint32_t kFp12Bytes = 384;

// Powers of X and of its inverse W used by the Frobenius maps on F_q^12 and on the twist.
struct FrobeniusConsts {
    Fp2 x1, x2, x3;  // X, X^2, X^3
    Fp2 w2, w3;      // X^-2, X^-3
};
void Fp12SetFrobenius();
const FrobeniusConsts& Frobenius();

void Fp12One(Fp12& r);
bool Fp12IsOne(const Fp12& x);
bool Fp12IsZero(const Fp12& x);
bool Fp12Equal(const Fp12& x, const Fp12& y);
void Fp12Mul(Fp12& r, const Fp12& x, const Fp12& y);
void Fp12Sqr(Fp12& r, const Fp12& x);
// x times a line value l0 + l1 v + l2 w^2 (l0, l1, l2 in F_q^2).
void Fp12MulLine(Fp12& r, const Fp12& x, const Fp2& l0, const Fp2& l1, const Fp2& l2);
void Fp12Inv(Fp12& r, const Fp12& x);  // 0 stays 0
// x^(q^6): (a, b, c) -> (conj a, -conj b, conj c); the inverse of a value of G_T.
void Fp12Conj(Fp12& r, const Fp12& x);
void Fp12Frob(Fp12& r, const Fp12& x);  // x^q
// x^e for a public exponent (big-endian, len bytes), square and multiply.
void Fp12PowPublic(Fp12& r, const Fp12& x, const uint8_t* e, uint32_t len);

// The cyclotomic subgroup (order dividing q^4 - q^2 + 1), which holds G_T and every value
// after the first part of the final exponentiation. Its elements square at about half the
// cost (Granger and Scott, 2010) and invert by conjugation.
bool Fp12InCyclotomic(const Fp12& x);
void Fp12CycloSqr(Fp12& r, const Fp12& x);
// x^e for x in the cyclotomic subgroup: a public exponent (big-endian, len bytes), a public
// 64-bit one, and a secret 32-byte one in time independent of e.
void GtPow(Fp12& r, const Fp12& x, const uint8_t* e, uint32_t len);
void GtPowU64(Fp12& r, const Fp12& x, uint64_t e);
void GtPowSecret(Fp12& r, const Fp12& x, const uint8_t e[32]);

// Powers of a fixed x of the cyclotomic subgroup for public 256-bit exponents (the comb of
// Lim and Lee with 8 teeth): t[m] = product of x^(2^(32k)) over the bits k of m. An
// exponentiation then takes 32 squarings and 32 multiplications.
struct GtComb {
    Fp12 t[256];
};
void GtCombBuild(GtComb& comb, const Fp12& x);
void GtCombPow(Fp12& r, const GtComb& comb, const uint8_t e[32]);

// Twelve 32-byte big-endian coefficients, from w^2 v u down to the constant term.
void Fp12ToBytes(uint8_t out[kFp12Bytes], const Fp12& x);
// The inverse of Fp12ToBytes; false when a coefficient is not below q.
bool Fp12FromBytes(Fp12& r, const uint8_t in[kFp12Bytes]);

}  // namespace kvsm9
