#pragma once
// Inversion modulo an odd number below 2^256 in time independent of the value: the binary
// GCD of T. Pornin ("Optimized Binary GCD for Modular Inversion", 2020). Each outer step runs
// 31 binary-GCD steps on 64-bit approximations of the two values (their low 31 bits exact,
// their top 33 bits), then applies the collected factors to the full values and to the
// coefficients. The coefficients are divided by 2^31 Montgomery-wise at each outer step, so
// the result needs no correction at the end.

#include <cstdint>

#include "crypto/asym/KvFp256.h"

// r = a^-1 mod m for a plain number a < m (0 for a = 0, and for a sharing a factor with m);
// m odd, k0 = -m^-1 mod 2^64. r may be a.
void KvModInvOdd(const uint64_t m[4], uint64_t k0, const KvFe256& a, KvFe256& r);
