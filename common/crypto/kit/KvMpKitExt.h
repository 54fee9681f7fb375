#pragma once
// Kit operations that the RSA code needs beyond the kit's own set.

#include "crypto/kit/KvMpKit.h"

// r1 = a1^e1 mod m1 and r2 = a2^e2 mod m2 in constant time for private exponents (the two
// halves of an RSA private operation by CRT); m1 and m2 odd. Computed together where the CPU
// can run both at once. mont1 and mont2 are Montgomery contexts of m1 and m2 kept by the
// caller, or null (they are then made for the call). False on failure.
bool MpkModExpSecret2(MpkInst* inst, const BIGNUM* a1, const BIGNUM* e1, const BIGNUM* m1,
                      const MpkMont* mont1, BIGNUM* r1, const BIGNUM* a2, const BIGNUM* e2,
                      const BIGNUM* m2, const MpkMont* mont2, BIGNUM* r2);
