/*
 * Supplies the secret scalars for SM2 operations from fresh randomness, a caller's generator
 * handle or a fixed byte string. Draw yields the scalar alone and DrawWithPoint also its multiple
 * of the base point.
 */
#include "gm/sm2/scalar_source.h"

#include <algorithm>

#include "gm/base/gm_codes.h"
#include "gm/base/gm_openssl.h"
#include "gm/core/gm_core_curve.h"
#include "gm/sm2/sm2_ec.h"

namespace gm::sm2 {

uint32_t ScalarSource::DrawWithPoint(uint8_t* k, uint8_t* kG, uint32_t failCode) {
    const uint32_t rc = Draw(k, failCode);
    if (rc != kOk) {
        return rc;
    }
    return core::MulG(k, kG) ? kOk : failCode;
}

uint32_t FreshScalars::Draw(uint8_t* k, uint32_t failCode) {
    uint8_t kG[kPointSize];
    // The point is computed along with the scalar and dropped here.
    return DrawWithPoint(k, kG, failCode);
}

uint32_t FreshScalars::DrawWithPoint(uint8_t* k, uint8_t* kG, uint32_t failCode) {
    return core::Fresh(k, kG) ? kOk : failCode;
}

uint32_t DrbgScalars::Draw(uint8_t* k, uint32_t failCode) {
    if (caller_ == nullptr && callerLen_ != 0) {
        return kErrNullArgument;
    }
    const BIGNUM* n = Order();
    const Bn drawn(BN_new());
    if (n == nullptr || !drawn) {
        return failCode;
    }
    const uint32_t rc = RandScalar(handle_, caller_, callerLen_, drawn.get(), n, rule_);
    if (rc != kOk) {
        return rc;
    }
    // Pads with leading zeros to the full width, so a small scalar still fills k.
    return BN_bn2binpad(drawn.get(), k, kScalarSize) == static_cast<int>(kScalarSize) ? kOk
                                                                                      : failCode;
}

uint32_t FixedScalars::Draw(uint8_t* k, uint32_t failCode) {
    // Subtracting avoids overflow and relies on offset_ never exceeding length_, which the step
    // below preserves.
    if (length_ - offset_ < kScalarSize) {
        return failCode;
    }
    const uint8_t* next = bytes_ + offset_;
    // Advances before the range check, so a rejected scalar is used up and the next draw reads the
    // following bytes.
    offset_ += kScalarSize;
    if (!core::InRange(next)) {
        return failCode;
    }
    std::copy(next, next + kScalarSize, k);
    return kOk;
}

}  // namespace gm::sm2
