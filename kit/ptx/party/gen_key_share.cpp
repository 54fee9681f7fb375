#include "ptx/party/gen_key_share.h"

#include "ptx/base/ptx_codes.h"
#include "ptx/sm2/sm2_ec.h"

using namespace ptx;
using namespace ptx::sm2;

namespace {

// A share d from the source, its inverse, and the point inverse x base (the base point itself
// when base is null): the common half of both steps. 0, failCode, or the source's code.
uint32_t DrawShare(const Work& w, ScalarSource& source, const EC_POINT* base, uint32_t failCode,
                   BIGNUM* d, BIGNUM* inverse, EC_POINT* product) {
    const uint32_t rc = source.Draw(d, failCode);
    if (rc != kOk) {
        return rc;
    }
    const bool ok =
        InverseModOrder(w, inverse, d) &&
        (base == nullptr
             ? EC_POINT_mul(w.group, product, inverse, nullptr, nullptr, w.ctx.get())
             : EC_POINT_mul(w.group, product, nullptr, base, inverse, w.ctx.get())) == 1;
    return ok ? kOk : failCode;
}

// Writes a share and its inverse (32 bytes each) and a point (65 bytes). The point goes first:
// it is the one write that can fail (at infinity), numbers below n always fit.
bool WriteShare(const Work& w, const BIGNUM* d, const BIGNUM* inverse, const EC_POINT* point,
                uint8_t* dOut, uint8_t* inverseOut, uint8_t* pointOut) {
    return WritePoint(w, point, pointOut) && WriteScalar(d, dOut) &&
           WriteScalar(inverse, inverseOut);
}

}  // namespace

namespace ptx::party {

uint32_t ClientKeyShare(ScalarSource& source, uint8_t* d1Out, uint8_t* d1InvOut, uint8_t* p1Out) {
    if (d1Out == nullptr || d1InvOut == nullptr || p1Out == nullptr) {
        return kErrNullArgument;
    }
    const Work w;
    const Bn d1 = w.NewBn();
    const Bn d1Inv = w.NewBn();
    const Point p1 = w.NewPoint();
    if (!w.ok() || !d1 || !d1Inv || !p1) {
        return kErrKeyShare;
    }
    const uint32_t rc =
        DrawShare(w, source, nullptr, kErrKeyShare, d1.get(), d1Inv.get(), p1.get());
    if (rc != kOk) {
        return rc;
    }
    return WriteShare(w, d1.get(), d1Inv.get(), p1.get(), d1Out, d1InvOut, p1Out) ? kOk
                                                                                  : kErrKeyShare;
}

uint32_t ServerKeyShare(ScalarSource& source, const uint8_t* p1, uint8_t* d2Out, uint8_t* d2InvOut,
                        uint8_t* pOut) {
    if (p1 == nullptr || d2Out == nullptr || d2InvOut == nullptr || pOut == nullptr) {
        return kErrNullArgument;
    }
    const Work w;
    const Point clientPoint = w.NewPoint();
    const Point joint = w.NewPoint();
    const Point minusG = w.NewPoint();
    const Bn d2 = w.NewBn();
    const Bn d2Inv = w.NewBn();
    if (!w.ok() || !clientPoint || !joint || !minusG || !d2 || !d2Inv ||
        !ReadPoint(w, p1, clientPoint.get())) {
        return kErrKeyShare;
    }
    const uint32_t rc =
        DrawShare(w, source, clientPoint.get(), kErrKeyShare, d2.get(), d2Inv.get(), joint.get());
    if (rc != kOk) {
        return rc;
    }
    // P = d2_inv P1 - G.
    const bool ok =
        EC_POINT_copy(minusG.get(), EC_GROUP_get0_generator(w.group)) == 1 &&
        EC_POINT_invert(w.group, minusG.get(), w.ctx.get()) == 1 &&
        EC_POINT_add(w.group, joint.get(), joint.get(), minusG.get(), w.ctx.get()) == 1 &&
        WriteShare(w, d2.get(), d2Inv.get(), joint.get(), d2Out, d2InvOut, pOut);
    return ok ? kOk : kErrKeyShare;
}

}  // namespace ptx::party

DRAV_EXPORT uint32_t PTX_Client_CreateKeyShare(uint8_t* d1Out, uint8_t* d1InvOut, uint8_t* p1Out) {
    OpenSslScalars source;
    return party::ClientKeyShare(source, d1Out, d1InvOut, p1Out);
}

DRAV_EXPORT uint32_t PTX_Server_CreateKeyShare(const uint8_t* p1, uint8_t* d2Out, uint8_t* d2InvOut,
                                               uint8_t* pOut) {
    OpenSslScalars source;
    return party::ServerKeyShare(source, p1, d2Out, d2InvOut, pOut);
}

DRAV_EXPORT uint32_t PTX_Server_CreateKeyShareCredential(const uint8_t* scalar, uint8_t* cOut) {
    if (scalar == nullptr || cOut == nullptr) {
        return kErrNullArgument;
    }
    const Work w;
    const Bn k = w.NewBn();
    const Point credential = w.NewPoint();
    const bool ok =
        w.ok() && k && credential && ReadNonZeroScalar(w, scalar, k.get()) &&
        EC_POINT_mul(w.group, credential.get(), k.get(), nullptr, nullptr, w.ctx.get()) == 1 &&
        WritePoint(w, credential.get(), cOut);
    return ok ? kOk : kErrCredential;
}

DRAV_EXPORT uint32_t PTX_Client_VerifyKeyShares(const uint8_t* d1, const uint8_t* p,
                                                const uint8_t* c) {
    if (d1 == nullptr || p == nullptr || c == nullptr) {
        return kErrNullArgument;
    }
    const Work w;
    const Bn share = w.NewBn();
    const Point joint = w.NewPoint();
    const Point credential = w.NewPoint();
    const Point expected = w.NewPoint();
    // d1 (P + G) must be the credential d2^-1 G.
    const bool ok = w.ok() && share && joint && credential && expected &&
                    ReadNonZeroScalar(w, d1, share.get()) && ReadPoint(w, p, joint.get()) &&
                    ReadPoint(w, c, credential.get()) &&
                    EC_POINT_add(w.group, joint.get(), joint.get(),
                                 EC_GROUP_get0_generator(w.group), w.ctx.get()) == 1 &&
                    !EC_POINT_is_at_infinity(w.group, joint.get()) &&
                    EC_POINT_mul(w.group, expected.get(), nullptr, joint.get(), share.get(),
                                 w.ctx.get()) == 1 &&
                    EC_POINT_cmp(w.group, expected.get(), credential.get(), w.ctx.get()) == 0;
    return ok ? kOk : kErrKeyShareCheck;
}

DRAV_EXPORT uint32_t PTX_Client_CreateKeyShareWithDrbg(PtxHandle handle, uint8_t* d1Out,
                                                       uint8_t* d1InvOut, uint8_t* p1Out) {
    DrbgScalars source(handle, nullptr, 0, ScalarDraw::kReduce);
    return party::ClientKeyShare(source, d1Out, d1InvOut, p1Out);
}

DRAV_EXPORT uint32_t PTX_Server_CreateKeyShareWithDrbg(PtxHandle handle, const uint8_t* p1,
                                                       uint8_t* d2Out, uint8_t* d2InvOut,
                                                       uint8_t* pOut) {
    DrbgScalars source(handle, nullptr, 0, ScalarDraw::kReduce);
    return party::ServerKeyShare(source, p1, d2Out, d2InvOut, pOut);
}

DRAV_EXPORT uint32_t PTX_Client_CreateKeyShareWithMixedSource(PtxHandle handle,
                                                              const uint8_t* callerRandom,
                                                              uint8_t* d1Out, uint8_t* d1InvOut,
                                                              uint8_t* p1Out) {
    DrbgScalars source(handle, callerRandom, kScalarSize, ScalarDraw::kReduce);
    return party::ClientKeyShare(source, d1Out, d1InvOut, p1Out);
}

DRAV_EXPORT uint32_t PTX_Server_CreateKeyShareWithMixedSource(PtxHandle handle,
                                                              const uint8_t* callerRandom,
                                                              const uint8_t* p1, uint8_t* d2Out,
                                                              uint8_t* d2InvOut, uint8_t* pOut) {
    DrbgScalars source(handle, callerRandom, kScalarSize, ScalarDraw::kReduce);
    return party::ServerKeyShare(source, p1, d2Out, d2InvOut, pOut);
}
