#pragma once
// The R-ate pairing e: G1 x G2 -> G_T of SM9 (GM/T 0044) on the BN curve with BN parameter
// t, its final exponentiation, the Frobenius map on the twist and the membership test of G_T.
// Needs the Frobenius constants (Fp12SetFrobenius) in place.

#include "crypto/sm9/KvSm9Curve.h"
#include "crypto/sm9/KvSm9Fp12.h"

namespace kvsm9 {

// out = e(P, Q); false when the Miller value is zero. A point at infinity gives 1.
bool Sm9Pairing(Fp12& out, const G1& p, const G2& q);
// f^((q^12 - 1) / N) for a non-zero f.
void Sm9FinalExp(Fp12& out, const Fp12& f);
// f^N = 1, tested as f^q = f^(6 t^2) (q - N = 6 t^2 on BN curves).
bool Sm9InGt(const Fp12& f);
// Membership of G2 for a point on the twist, whose group also holds points of other orders:
// psi(Q) = [6 t^2]Q. Since psi^2 - (6t^2 + 1) psi + q = 0 on the twist, that equation gives
// [q - 6 t^2]Q = [N]Q = O, and every point of G2 satisfies it (q = 6 t^2 mod N).
bool G2InSubgroup(const G2& q);
// psi(Q): the q-power Frobenius carried over to the twist.
void TwistFrobenius(G2& r, const G2& q);

}  // namespace kvsm9
