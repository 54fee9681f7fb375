#pragma once
// Multiples of G for eight scalars at once, on processors with AVX-512 IFMA: the comb sums of
// KvEcFast.cpp, with each 512-bit register holding one 52-bit limb of eight field elements.
// The IFMA products leave the carry flag alone, which the scalar field code spends most of its
// time on, so eight lanes cost about as much as three scalar multiples: what batches of fresh
// nonces and key pairs are made with.
//
// The vector code keeps its own Montgomery form (R = 2^260) with values below 2^257, not fully
// reduced; results leave in the scalar code's form, reduced. Everything runs in time
// independent of the scalars: each lane's comb entry is picked by reading every entry of the
// row, digits of zero and the point at infinity are handled by lane masks, not branches.

#include <cstdint>

#include "crypto/asym/KvEcFast.h"

struct KvEcIfmaComb;

// The comb (windows rows of entries affine points, the scalar code's Montgomery form) in the
// vector code's layout; null when the processor lacks AVX-512 IFMA or memory is short.
KvEcIfmaComb* KvEcIfmaCombNew(const KvEcAff256* comb, int windows, int entries);

// For eight scalars given by their signed digits (digits[lane * windows + row], each in
// [-entries, entries], entry |d| of a row being |d| times the row's base point): x, y, z
// of each lane's sum in Jacobian coordinates, the scalar code's Montgomery form. The formulas
// leave out the addition of a point to itself, which the comb's sums cannot meet for scalars
// below the order; a lane whose sum is the point at infinity, or met such an addition all the
// same, ends with z = 0, and its scalar is for the scalar code to multiply.
void KvEcIfmaCombSum(const KvEcIfmaComb* comb, const int8_t* digits, KvFe256 x[8], KvFe256 y[8],
                     KvFe256 z[8]);
