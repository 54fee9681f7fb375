// Where the secret scalars of the SM2 operations (key shares, nonces, the encryption's k) come
// from. Every operation takes its source as an argument: fresh scalars made ahead with their
// multiples of G (gm/core/gm_core_curve.h), the PtxHandle's SM3 Hash_DRBG (optionally
// mixed with caller bytes), or fixed bytes, which the known-answer self-tests use to put the
// published k into the encryption. The fixed source serves only its own operation, so no other
// thread ever sees fixed randomness.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gm/drbg/gm_handle.h"
#include "gm/drbg/gm_random.h"
#include "gm/primitives/sm2_curve.h"

namespace gm::sm2 {

class ScalarSource {
public:
    virtual ~ScalarSource() = default;
    // A scalar in [1, n - 1] (n the SM2 order) into k (32 bytes): 0, or failCode (the caller's
    // code for its step) or a code of the generator behind the source.
    virtual uint32_t Draw(uint8_t* k, uint32_t failCode) = 0;
    // The same with k G beside it (a PtxPoint), which a source may have made ahead.
    virtual uint32_t DrawWithPoint(uint8_t* k, uint8_t* kG, uint32_t failCode);
};

// Fresh scalars of the common library's random pool, uniform over [1, n - 1], made ahead in
// batches with their multiples of G, never the same twice (not in a forked child either).
class FreshScalars final : public ScalarSource {
public:
    uint32_t Draw(uint8_t* k, uint32_t failCode) override;
    uint32_t DrawWithPoint(uint8_t* k, uint8_t* kG, uint32_t failCode) override;
};

// The handle's generator by generate_rand_in_range_with_drbg (no caller bytes) or
// generate_rand_in_range_with_mixed_source (callerLen caller bytes XORed over each draw), in
// [2, n - 1] under the rule given. A null handle gives 1 at the first draw.
class DrbgScalars final : public ScalarSource {
public:
    DrbgScalars(PtxHandle handle, const uint8_t* caller, size_t callerLen, ScalarDraw rule)
        : handle_(handle), caller_(caller), callerLen_(callerLen), rule_(rule) {}
    uint32_t Draw(uint8_t* k, uint32_t failCode) override;

private:
    PtxHandle handle_;
    const uint8_t* caller_;
    size_t callerLen_;
    ScalarDraw rule_;
};

// Fixed 32-byte big-endian scalars, taken one after the other from the bytes given (which must
// outlive the source). A draw past the end, or of a value outside [1, n - 1], gives failCode:
// the source never serves more than it holds.
class FixedScalars final : public ScalarSource {
public:
    FixedScalars(const uint8_t* bytes, size_t length) : bytes_(bytes), length_(length) {}
    uint32_t Draw(uint8_t* k, uint32_t failCode) override;

private:
    const uint8_t* bytes_;
    size_t length_;
    size_t offset_ = 0;
};

}  // namespace gm::sm2
