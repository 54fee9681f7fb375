#include "ptx/sm2/scalar_source.h"

#include "ptx/base/ptx_codes.h"
#include "ptx/sm2/sm2_ec.h"

namespace ptx::sm2 {

uint32_t OpenSslScalars::Draw(BIGNUM* result, uint32_t failCode) {
    const BIGNUM* n = Order();
    if (n == nullptr) {
        return failCode;
    }
    do {
        if (BN_priv_rand_range(result, n) != 1) {
            return failCode;
        }
    } while (BN_is_zero(result));
    return kOk;
}

uint32_t DrbgScalars::Draw(BIGNUM* result, uint32_t failCode) {
    if (caller_ == nullptr && callerLen_ != 0) {
        return kErrNullArgument;
    }
    const BIGNUM* n = Order();
    if (n == nullptr) {
        return failCode;
    }
    return RandScalar(handle_, caller_, callerLen_, result, n, rule_);
}

uint32_t FixedScalars::Draw(BIGNUM* result, uint32_t failCode) {
    const BIGNUM* n = Order();
    if (n == nullptr || length_ - offset_ < kScalarSize) {
        return failCode;
    }
    const uint8_t* next = bytes_ + offset_;
    offset_ += kScalarSize;
    if (!ReadScalar(next, result) || BN_is_zero(result) || BN_cmp(result, n) >= 0) {
        return failCode;
    }
    return kOk;
}

}  // namespace ptx::sm2
