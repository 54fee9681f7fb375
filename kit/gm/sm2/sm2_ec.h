// The SM2 curve (gm/primitives/sm2_curve.h) as OpenSSL objects, where the exported interface
// hands one out (its exported group) or draws scalars with them (the handle's generator works
// on OpenSSL numbers). The SM2 code computes on the curve with gm/core/gm_core_curve.h.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "drav_export.h"
#include "gm/primitives/sm2_curve.h"

// A new group for the SM2 curve, built from its published parameters; the caller frees it
// (EC_GROUP_free). Null when a step fails.
DRAV_EXPORT EC_GROUP* CreateSm2EllipticCurveGroup();

namespace gm::sm2 {

// The default user ID of GM/T 0009, used wherever a function takes no ID.
constexpr const char* kDefaultUserId = "1234567812345678";

// The order n as a number, made on first use and kept for the life of the process (it is only
// read); null when it cannot be made.
const BIGNUM* Order();

}  // namespace gm::sm2
