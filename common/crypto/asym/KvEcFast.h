#pragma once
// Curve arithmetic of the SM2 curve (a = -3 over the SM2 prime): the kit's generic code is
// several times slower there, while for the NIST curves the kit already has curve-specific
// code.
//
// Points use Jacobian coordinates; multiples of the base point come from a precomputed comb
// added with mixed additions, others from a signed fixed window; verification interleaves
// width-w NAFs of both scalars in one chain of doublings. Every scalar multiplication
// but the double one of verification runs in time independent of the scalar. Numbers cross
// this interface as big-endian byte strings of the curve's length L (32).

#include <cstdint>

#include "crypto/asym/KvSm2Field.h"

struct KvEcIfmaComb;

struct KvEcAff256 {
    KvFe256 x, y;  // Montgomery form
};

struct KvEcFastCurve {
    uint32_t len;      // L
    KvFe256 b;         // Montgomery form
    KvEcAff256 g;      // base point
    KvEcAff256* comb;  // comb table of the base point: 37 windows of 7 bits, 64 entries each
    KvEcAff256* oddG;  // G, 3G, ..., 127G (in the same allocation as the comb)
    const KvEcIfmaComb* ifma;  // the comb for eight scalars at once; null without AVX-512 IFMA
};

// Sets up the curve from its parameters (L bytes each); false when memory is short or the
// field is not the SM2 prime.
bool KvEcFastInit(KvEcFastCurve* c, uint32_t len, const uint8_t* p, const uint8_t* b,
                  const uint8_t* gx, const uint8_t* gy);

// Point x || y (2L bytes): true when x, y < p and the point lies on the curve.
bool KvEcFastOnCurve(const KvEcFastCurve* c, const uint8_t* pt);

// k x G, k x P, u1 x G + u2 x P and P + Q as x || y; false when the result is the point at
// infinity. Scalars are L bytes; points must have passed KvEcFastOnCurve. The double
// multiplication takes variable time in u2: it serves verification, whose scalars are public.
bool KvEcFastMulG(const KvEcFastCurve* c, const uint8_t* k, uint8_t* out);
bool KvEcFastMul(const KvEcFastCurve* c, const uint8_t* k, const uint8_t* pt, uint8_t* out);
// k_i x G for count scalars (L bytes each, one after the other; count from 1 to
// KV_EC_FAST_MAX_BATCH) into out (count points of 2L bytes), with one inversion for all of
// them: the way fresh key pairs and nonces are made ahead. False when one of them is the point
// at infinity.
constexpr uint32_t KV_EC_FAST_MAX_BATCH = 32;
bool KvEcFastMulGBatch(const KvEcFastCurve* c, const uint8_t* k, uint32_t count, uint8_t* out);
bool KvEcFastMulAdd(const KvEcFastCurve* c, const uint8_t* u1, const uint8_t* u2, const uint8_t* pt,
                    uint8_t* out);
bool KvEcFastAdd(const KvEcFastCurve* c, const uint8_t* p1, const uint8_t* p2, uint8_t* out);
// Whether the x of u1 x G + u2 x P, reduced modulo n, is v (v < n < p; L bytes each): what a
// verification asks, answered without the inversion back to affine coordinates. False when
// the sum is the point at infinity. Variable time, as KvEcFastMulAdd.
bool KvEcFastMulAddXModN(const KvEcFastCurve* c, const uint8_t* u1, const uint8_t* u2,
                         const uint8_t* pt, const uint8_t* n, const uint8_t* v);
