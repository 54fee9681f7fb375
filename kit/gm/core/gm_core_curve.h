// The SM2 curve and arithmetic modulo its order n for the kit's SM2 (single- and two-party), on
// the common library's own code: constant-time field and scalar arithmetic, multiples of G from a
// precomputed comb, and fresh scalars with their multiples of G made ahead in batches (eight
// at a time on AVX-512 IFMA). The functions take the kit's byte values, so that no type of
// the common library reaches the kit.
//
// Scalars are 32 bytes big-endian. Points are PtxPoints: 65 bytes, X at bytes 1..32 and Y at
// 33..64; the first byte is not read, and is written 0x04. A function that yields a point fails
// (false) where the result is the point at infinity, which has no such bytes, and where the
// curve's tables could not be set up (memory).
#pragma once

#include <cstddef>
#include <cstdint>

namespace gm::core {

constexpr size_t kScalarBytes = 32;
constexpr size_t kPointBytes = 65;

// ---- points ----

// Whether the coordinates are below p and the point lies on the curve.
bool OnCurve(const uint8_t* point);
// k G, k P, and a + b, for points that passed OnCurve; k is any 32 bytes, taken modulo n. They
// run in time independent of k and of the points.
bool MulG(const uint8_t* k, uint8_t* out);
bool Mul(const uint8_t* k, const uint8_t* point, uint8_t* out);
bool Add(const uint8_t* a, const uint8_t* b, uint8_t* out);
// -P, for a point that passed OnCurve.
void Negate(const uint8_t* point, uint8_t* out);
// Whether the x of u1 G + u2 P, modulo n, is v (u1, u2 and v below n): what a verification asks,
// without the way back to affine coordinates. Variable time, as verification's values are
// public; false at infinity.
bool MulAddXIs(const uint8_t* u1, const uint8_t* u2, const uint8_t* point, const uint8_t* v);

// ---- scalars modulo n: inputs below n unless said otherwise; constant time ----

// Whether 1 <= x <= n - 1.
bool InRange(const uint8_t* x);
bool IsZero(const uint8_t* x);
// x modulo n, for any 32 bytes.
void Reduce(const uint8_t* x, uint8_t* out);
void ModAdd(const uint8_t* a, const uint8_t* b, uint8_t* out);
void ModSub(const uint8_t* a, const uint8_t* b, uint8_t* out);
void ModMul(const uint8_t* a, const uint8_t* b, uint8_t* out);
// a^-1, for a in [1, n - 1].
void ModInv(const uint8_t* a, uint8_t* out);

// ---- fresh scalars ----

// A scalar uniform over [1, n - 1] and k G, from the common library's random pool (seeded from
// the kernel alone). They are made ahead in batches and wiped as they are taken, in memory that
// a forked child finds zeroed, so no two calls, in this process or in a child, get the same
// scalar. False when the pool has no kernel entropy or the tables could not be set up.
bool Fresh(uint8_t* k, uint8_t* kG);

}  // namespace gm::core
