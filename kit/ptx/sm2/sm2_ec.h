// Arithmetic on the SM2 curve (ptx/primitives/sm2_curve.h) over the module's value types.
// PtxPoint readers take X from bytes 1..32 and Y from bytes 33..64 and do not look at the leading
// byte; writers put 0x04 there.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstdint>

#include "drav_export.h"
#include "ptx/base/ptx_openssl.h"
#include "ptx/primitives/sm2_curve.h"

// A new group for the SM2 curve, built from its published parameters; the caller frees it
// (EC_GROUP_free). Null when a step fails.
DRAV_EXPORT EC_GROUP* CreateSm2EllipticCurveGroup();

namespace ptx::sm2 {

// The default user ID of GM/T 0009, used wherever a function takes no ID.
constexpr const char* kDefaultUserId = "1234567812345678";

// The SM2 group, built on first use and shared by every operation of the process (a group is
// only read once built); null when it cannot be built.
const EC_GROUP* Group();
// Its order n (null with the group).
const BIGNUM* Order();

// What one operation works with: the shared group and a context of its own. ok() is false
// when either is missing.
struct Work {
    Work();
    bool ok() const { return group != nullptr && ctx != nullptr; }
    const EC_GROUP* group;
    const BIGNUM* n;
    BnCtx ctx;
    Bn NewBn() const { return Bn(BN_new()); }
    Point NewPoint() const { return Point(EC_POINT_new(group)); }
};

// A PtxScalar read as a number; false when memory runs out.
bool ReadScalar(const uint8_t* bytes, BIGNUM* out);
// True when 1 <= x <= n - 1: a share, nonce or signature part that may be used.
bool InRange(const Work& w, const BIGNUM* x);
// ReadScalar and InRange in one.
bool ReadNonZeroScalar(const Work& w, const uint8_t* bytes, BIGNUM* out);
// x (0 <= x < 2^256) as 32 bytes big-endian.
bool WriteScalar(const BIGNUM* x, uint8_t* out);

// A PtxPoint as a point of the curve: false when it is not one (also for a coordinate of p or
// more).
bool ReadPoint(const Work& w, const uint8_t* bytes, EC_POINT* out);
// The affine coordinates as a PtxPoint: false for the point at infinity.
bool WritePoint(const Work& w, const EC_POINT* point, uint8_t* out);
// The coordinates X and Y alone, 32 bytes each (the shared secret of encryption).
bool WriteCoordinates(const Work& w, const EC_POINT* point, uint8_t* x, uint8_t* y);

// out = a^-1 mod n for a secret a in [1, n - 1], in time that does not depend on a.
bool InverseModOrder(const Work& w, BIGNUM* out, const BIGNUM* a);

}  // namespace ptx::sm2
