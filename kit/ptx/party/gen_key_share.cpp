#include "ptx/party/gen_key_share.h"

#include <algorithm>
#include <cstring>

#include "gm/base/gm_codes.h"
#include "gm/base/gm_secure_bytes.h"
#include "gm/core/gm_core_curve.h"

using namespace gm;
using namespace gm::sm2;

namespace {

using Scalar = SecretBytes<kScalarSize>;

// A share d from the source, its inverse, and inverse x base (G when base is null): the
// common half of both steps. 0, failCode, or the source's code.
uint32_t DrawShare(ScalarSource& source, const uint8_t* base, uint32_t failCode, Scalar& d,
                   Scalar& inverse, uint8_t* product) {
    const uint32_t rc = source.Draw(d.data(), failCode);
    if (rc != kOk) {
        return rc;
    }
    core::ModInv(d.data(), inverse.data());
    const bool ok = base == nullptr ? core::MulG(inverse.data(), product)
                                    : core::Mul(inverse.data(), base, product);
    return ok ? kOk : failCode;
}

// Writes a share and its inverse (32 bytes each) and a point (65 bytes).
void WriteShare(const Scalar& d, const Scalar& inverse, const uint8_t* point, uint8_t* dOut,
                uint8_t* inverseOut, uint8_t* pointOut) {
    std::copy(point, point + kPointSize, pointOut);
    std::copy(d.data(), d.data() + kScalarSize, dOut);
    std::copy(inverse.data(), inverse.data() + kScalarSize, inverseOut);
}

}  // namespace

namespace ptx::party {

uint32_t ClientKeyShare(ScalarSource& source, uint8_t* d1Out, uint8_t* d1InvOut, uint8_t* p1Out) {
    if (d1Out == nullptr || d1InvOut == nullptr || p1Out == nullptr) {
        return kErrNullArgument;
    }
    Scalar d1;
    Scalar d1Inv;
    uint8_t p1[kPointSize];
    const uint32_t rc = DrawShare(source, nullptr, kErrKeyShare, d1, d1Inv, p1);
    if (rc != kOk) {
        return rc;
    }
    WriteShare(d1, d1Inv, p1, d1Out, d1InvOut, p1Out);
    return kOk;
}

uint32_t ServerKeyShare(ScalarSource& source, const uint8_t* p1, uint8_t* d2Out, uint8_t* d2InvOut,
                        uint8_t* pOut) {
    if (p1 == nullptr || d2Out == nullptr || d2InvOut == nullptr || pOut == nullptr) {
        return kErrNullArgument;
    }
    if (!core::OnCurve(p1)) {
        return kErrKeyShare;
    }
    Scalar d2;
    Scalar d2Inv;
    uint8_t joint[kPointSize];
    const uint32_t rc = DrawShare(source, p1, kErrKeyShare, d2, d2Inv, joint);
    if (rc != kOk) {
        return rc;
    }
    // P = d2_inv P1 - G.
    uint8_t minusG[kPointSize];
    core::Negate(kGenerator.data(), minusG);
    if (!core::Add(joint, minusG, joint)) {
        return kErrKeyShare;
    }
    WriteShare(d2, d2Inv, joint, d2Out, d2InvOut, pOut);
    return kOk;
}

}  // namespace ptx::party

DRAV_EXPORT uint32_t PTX_Client_CreateKeyShare(uint8_t* d1Out, uint8_t* d1InvOut, uint8_t* p1Out) {
    FreshScalars source;
    return ptx::party::ClientKeyShare(source, d1Out, d1InvOut, p1Out);
}

DRAV_EXPORT uint32_t PTX_Server_CreateKeyShare(const uint8_t* p1, uint8_t* d2Out, uint8_t* d2InvOut,
                                               uint8_t* pOut) {
    FreshScalars source;
    return ptx::party::ServerKeyShare(source, p1, d2Out, d2InvOut, pOut);
}

DRAV_EXPORT uint32_t PTX_Server_CreateKeyShareCredential(const uint8_t* scalar, uint8_t* cOut) {
    if (scalar == nullptr || cOut == nullptr) {
        return kErrNullArgument;
    }
    uint8_t credential[kPointSize];
    if (!core::InRange(scalar) || !core::MulG(scalar, credential)) {
        return kErrCredential;
    }
    std::copy(credential, credential + kPointSize, cOut);
    return kOk;
}

DRAV_EXPORT uint32_t PTX_Client_VerifyKeyShares(const uint8_t* d1, const uint8_t* p,
                                                const uint8_t* c) {
    if (d1 == nullptr || p == nullptr || c == nullptr) {
        return kErrNullArgument;
    }
    // d1 (P + G) must be the credential d2^-1 G.
    uint8_t sum[kPointSize];
    uint8_t expected[kPointSize];
    const bool ok = core::InRange(d1) && core::OnCurve(p) && core::OnCurve(c) &&
                    core::Add(p, kGenerator.data(), sum) && core::Mul(d1, sum, expected) &&
                    std::memcmp(expected + 1, c + 1, kPointSize - 1) == 0;
    return ok ? kOk : kErrKeyShareCheck;
}

DRAV_EXPORT uint32_t PTX_Client_CreateKeyShareWithDrbg(PtxHandle handle, uint8_t* d1Out,
                                                       uint8_t* d1InvOut, uint8_t* p1Out) {
    DrbgScalars source(handle, nullptr, 0, ScalarDraw::kReduce);
    return ptx::party::ClientKeyShare(source, d1Out, d1InvOut, p1Out);
}

DRAV_EXPORT uint32_t PTX_Server_CreateKeyShareWithDrbg(PtxHandle handle, const uint8_t* p1,
                                                       uint8_t* d2Out, uint8_t* d2InvOut,
                                                       uint8_t* pOut) {
    DrbgScalars source(handle, nullptr, 0, ScalarDraw::kReduce);
    return ptx::party::ServerKeyShare(source, p1, d2Out, d2InvOut, pOut);
}

DRAV_EXPORT uint32_t PTX_Client_CreateKeyShareWithMixedSource(PtxHandle handle,
                                                              const uint8_t* callerRandom,
                                                              uint8_t* d1Out, uint8_t* d1InvOut,
                                                              uint8_t* p1Out) {
    DrbgScalars source(handle, callerRandom, kScalarSize, ScalarDraw::kReduce);
    return ptx::party::ClientKeyShare(source, d1Out, d1InvOut, p1Out);
}

DRAV_EXPORT uint32_t PTX_Server_CreateKeyShareWithMixedSource(PtxHandle handle,
                                                              const uint8_t* callerRandom,
                                                              const uint8_t* p1, uint8_t* d2Out,
                                                              uint8_t* d2InvOut, uint8_t* pOut) {
    DrbgScalars source(handle, callerRandom, kScalarSize, ScalarDraw::kReduce);
    return ptx::party::ServerKeyShare(source, p1, d2Out, d2InvOut, pOut);
}
