#include "ptx/party/sm2_sign.h"

#include <algorithm>

#include "gm/base/gm_codes.h"
#include "gm/base/gm_guard.h"
#include "gm/base/gm_secure_bytes.h"
#include "gm/core/gm_core_curve.h"
#include "gm/sm2/get_pub_key.h"
#include "gm/sm2/sm2_ec.h"
#include "gm/sm2/sm2_signature_der.h"
#include "gm/sm2/sm2_verify_sig.h"

using namespace gm;
using namespace gm::sm2;
using ptx::party::kMaxSignatureSize;

namespace {

using Scalar = SecretBytes<kScalarSize>;

// e for the signer's key, then the client step; eOut is written only when both succeed.
uint32_t ClientSigShareOnMessage(ScalarSource& source, const char* userId, const KeyRef& signer,
                                 const uint8_t* message, uint32_t messageLen, uint8_t* k1Out,
                                 uint8_t* eOut, uint8_t* q1Out) {
    if (eOut == nullptr) {
        return kErrNullArgument;
    }
    uint8_t key[kPointSize];
    uint8_t e[kScalarSize];
    uint32_t rc = SignerDigest(signer, userId, message, messageLen, key, e);
    if (rc == kOk) {
        rc = ptx::party::ClientSigShare(source, k1Out, q1Out);
    }
    if (rc == kOk) {
        std::copy(e, e + kScalarSize, eOut);
    }
    return rc;
}

uint32_t ClientSigShareFromHandle(PtxHandle handle, const uint8_t* callerRandom, size_t callerLen,
                                  const char* userId, const KeyRef& signer, const uint8_t* message,
                                  uint32_t messageLen, uint8_t* k1Out, uint8_t* eOut,
                                  uint8_t* q1Out) {
    return Guarded([&] {
        DrbgScalars source(handle, callerRandom, callerLen, ScalarDraw::kReject);
        return ClientSigShareOnMessage(source, userId, signer, message, messageLen, k1Out, eOut,
                                       q1Out);
    });
}

// s = d1 k1 s2 + d1 s3 - r mod n, encoded with r into der (kMaxSignatureSize bytes).
uint32_t Assemble(const uint8_t* d1, const uint8_t* k1, const uint8_t* r, const uint8_t* s2,
                  const uint8_t* s3, uint8_t* der, uint32_t* derLen) {
    if (d1 == nullptr || k1 == nullptr || r == nullptr || s2 == nullptr || s3 == nullptr ||
        der == nullptr || derLen == nullptr) {
        return kErrNullArgument;
    }
    if (!core::InRange(d1) || !core::InRange(k1) || !core::InRange(r) || !core::InRange(s2) ||
        !core::InRange(s3)) {
        return kErrSignatureAssembly;
    }
    Scalar t;
    Scalar u;
    Scalar s;
    core::ModMul(d1, k1, t.data());
    core::ModMul(t.data(), s2, t.data());
    core::ModMul(d1, s3, u.data());
    core::ModAdd(t.data(), u.data(), t.data());
    core::ModSub(t.data(), r, s.data());
    if (core::IsZero(s.data())) {
        return kErrSignatureZero;
    }
    return EncodeSignature(r, s.data(), der, derLen) ? kOk : kErrSignatureEncode;
}

}  // namespace

namespace ptx::party {

uint32_t ClientSigShare(ScalarSource& k1Source, uint8_t* k1Out, uint8_t* q1Out) {
    if (k1Out == nullptr || q1Out == nullptr) {
        return kErrNullArgument;
    }
    Scalar k1;
    uint8_t q1[kPointSize];
    const uint32_t rc = k1Source.DrawWithPoint(k1.data(), q1, kErrSignatureShare);
    if (rc != kOk) {
        return rc;
    }
    std::copy(q1, q1 + kPointSize, q1Out);
    std::copy(k1.data(), k1.data() + kScalarSize, k1Out);
    return kOk;
}

uint32_t ServerSigShare(ScalarSource& k2Source, ScalarSource& k3Source, const uint8_t* e,
                        const uint8_t* q1, const uint8_t* d2, uint8_t* rOut, uint8_t* s2Out,
                        uint8_t* s3Out) {
    if (e == nullptr || q1 == nullptr || d2 == nullptr || rOut == nullptr || s2Out == nullptr ||
        s3Out == nullptr) {
        return kErrNullArgument;
    }
    if (!core::InRange(d2) || !core::OnCurve(q1)) {
        return kErrSignatureShare;
    }
    uint8_t digest[kScalarSize];
    core::Reduce(e, digest);
    Scalar k2;
    Scalar k3;
    uint8_t r[kScalarSize];
    // (x1, y1) = k3 Q1 + k2 G and r = (e + x1) mod n, drawn again while r is 0 (or the sum is
    // the point at infinity, which has no x1).
    for (;;) {
        uint8_t r1[kPointSize];
        uint32_t rc = k2Source.DrawWithPoint(k2.data(), r1, kErrSignatureShare);
        if (rc == kOk) {
            rc = k3Source.Draw(k3.data(), kErrSignatureShare);
        }
        if (rc != kOk) {
            return rc;
        }
        SecretBytes<kPointSize> r2;
        if (!core::Mul(k3.data(), q1, r2.data())) {
            return kErrSignatureShare;
        }
        // The products are points of the curve: a sum that fails is the point at infinity.
        if (!core::Add(r1, r2.data(), r2.data())) {
            continue;
        }
        uint8_t x1[kScalarSize];
        core::Reduce(r2.data() + 1, x1);
        core::ModAdd(digest, x1, r);
        if (!core::IsZero(r)) {
            break;
        }
    }
    // s2 = d2 k3, s3 = d2 (r + k2).
    Scalar s2;
    Scalar s3;
    core::ModMul(d2, k3.data(), s2.data());
    core::ModAdd(r, k2.data(), k2.data());
    core::ModMul(d2, k2.data(), s3.data());
    std::copy(r, r + kScalarSize, rOut);
    std::copy(s2.data(), s2.data() + kScalarSize, s2Out);
    std::copy(s3.data(), s3.data() + kScalarSize, s3Out);
    return kOk;
}

uint32_t AssembleCheckedSignature(const uint8_t* d1, const uint8_t* k1, const uint8_t* r,
                                  const uint8_t* s2, const uint8_t* s3, const uint8_t* e,
                                  const uint8_t* publicKey, uint8_t* signatureOut,
                                  uint32_t* signatureLen) {
    if (e == nullptr || publicKey == nullptr || signatureOut == nullptr ||
        signatureLen == nullptr) {
        return kErrNullArgument;
    }
    uint8_t der[kMaxSignatureSize];
    uint32_t length = 0;
    const uint32_t rc = Assemble(d1, k1, r, s2, s3, der, &length);
    if (rc != kOk) {
        return rc;
    }
    if (VerifyDigest(e, publicKey, der, length) != kOk) {
        return kErrSignatureAssembly;
    }
    std::copy(der, der + length, signatureOut);
    *signatureLen = length;
    return kOk;
}

}  // namespace ptx::party

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareOnDigest(const uint8_t*, uint8_t* k1Out,
                                                       uint8_t* q1Out) {
    FreshScalars source;
    return ptx::party::ClientSigShare(source, k1Out, q1Out);
}

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithPubKey(const char* userId,
                                                         const uint8_t* publicKey, uint32_t,
                                                         const uint8_t* message,
                                                         uint32_t messageLen, uint8_t* k1Out,
                                                         uint8_t* eOut, uint8_t* q1Out) {
    FreshScalars source;
    return ClientSigShareOnMessage(source, userId, KeyRef::Point(publicKey), message, messageLen,
                                   k1Out, eOut, q1Out);
}

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithCert(const uint8_t* certificateDer,
                                                       uint32_t certificateLen,
                                                       const uint8_t* message, uint32_t messageLen,
                                                       uint8_t* k1Out, uint8_t* eOut,
                                                       uint8_t* q1Out) {
    FreshScalars source;
    return ClientSigShareOnMessage(source, kDefaultUserId,
                                   KeyRef::Certificate(certificateDer, certificateLen), message,
                                   messageLen, k1Out, eOut, q1Out);
}

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithCertFile(const char* certificatePath,
                                                           const uint8_t* message,
                                                           uint32_t messageLen, uint8_t* k1Out,
                                                           uint8_t* eOut, uint8_t* q1Out) {
    return Guarded([&] {
        FreshScalars source;
        return ClientSigShareOnMessage(source, kDefaultUserId,
                                       KeyRef::CertificateFile(certificatePath), message,
                                       messageLen, k1Out, eOut, q1Out);
    });
}

DRAV_EXPORT uint32_t PTX_Server_CreateSigShare(const uint8_t* e, const uint8_t* q1,
                                               const uint8_t* d2, uint8_t* rOut, uint8_t* s2Out,
                                               uint8_t* s3Out) {
    FreshScalars source;
    return ptx::party::ServerSigShare(source, source, e, q1, d2, rOut, s2Out, s3Out);
}

DRAV_EXPORT uint32_t PTX_Client_AssemblySigEncode(const uint8_t* d1, const uint8_t* k1,
                                                  const uint8_t* r, const uint8_t* s2,
                                                  const uint8_t* s3, uint8_t* signatureOut,
                                                  uint32_t* signatureLen) {
    return Assemble(d1, k1, r, s2, s3, signatureOut, signatureLen);
}

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareOnDigestWithDrbg(PtxHandle handle, const uint8_t*,
                                                               uint8_t* k1Out, uint8_t* q1Out) {
    DrbgScalars source(handle, nullptr, 0, ScalarDraw::kReject);
    return ptx::party::ClientSigShare(source, k1Out, q1Out);
}

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithPubKeyAndDrbg(
    PtxHandle handle, const char* userId, const uint8_t* publicKey, uint32_t,
    const uint8_t* message, uint32_t messageLen, uint8_t* k1Out, uint8_t* eOut, uint8_t* q1Out) {
    return ClientSigShareFromHandle(handle, nullptr, 0, userId, KeyRef::Point(publicKey), message,
                                    messageLen, k1Out, eOut, q1Out);
}

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithCertAndDrbg(
    PtxHandle handle, const uint8_t* certificateDer, uint32_t certificateLen,
    const uint8_t* message, uint32_t messageLen, uint8_t* k1Out, uint8_t* eOut, uint8_t* q1Out) {
    return ClientSigShareFromHandle(handle, nullptr, 0, kDefaultUserId,
                                    KeyRef::Certificate(certificateDer, certificateLen), message,
                                    messageLen, k1Out, eOut, q1Out);
}

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithCertFileAndDrbg(
    PtxHandle handle, const char* certificatePath, const uint8_t* message, uint32_t messageLen,
    uint8_t* k1Out, uint8_t* eOut, uint8_t* q1Out) {
    return ClientSigShareFromHandle(handle, nullptr, 0, kDefaultUserId,
                                    KeyRef::CertificateFile(certificatePath), message, messageLen,
                                    k1Out, eOut, q1Out);
}

DRAV_EXPORT uint32_t PTX_Server_CreateSigShareWithDrbg(PtxHandle handle, const uint8_t* e,
                                                       const uint8_t* q1, const uint8_t* d2,
                                                       uint8_t* rOut, uint8_t* s2Out,
                                                       uint8_t* s3Out) {
    DrbgScalars source(handle, nullptr, 0, ScalarDraw::kReject);
    return ptx::party::ServerSigShare(source, source, e, q1, d2, rOut, s2Out, s3Out);
}

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareOnDigestWithMixedSource(
    PtxHandle handle, const uint8_t*, const uint8_t* callerRandom, uint8_t* k1Out, uint8_t* q1Out) {
    DrbgScalars source(handle, callerRandom, kScalarSize, ScalarDraw::kReject);
    return ptx::party::ClientSigShare(source, k1Out, q1Out);
}

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithPubKeyAndMixedSource(
    PtxHandle handle, const char* userId, const uint8_t* publicKey, uint32_t,
    const uint8_t* message, uint32_t messageLen, const uint8_t* callerRandom, uint8_t* k1Out,
    uint8_t* eOut, uint8_t* q1Out) {
    return ClientSigShareFromHandle(handle, callerRandom, kScalarSize, userId,
                                    KeyRef::Point(publicKey), message, messageLen, k1Out, eOut,
                                    q1Out);
}

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithCertAndMixedSource(
    PtxHandle handle, const uint8_t* certificateDer, uint32_t certificateLen,
    const uint8_t* message, uint32_t messageLen, const uint8_t* callerRandom, uint8_t* k1Out,
    uint8_t* eOut, uint8_t* q1Out) {
    return ClientSigShareFromHandle(handle, callerRandom, kScalarSize, kDefaultUserId,
                                    KeyRef::Certificate(certificateDer, certificateLen), message,
                                    messageLen, k1Out, eOut, q1Out);
}

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithCertFileAndMixedSource(
    PtxHandle handle, const char* certificatePath, const uint8_t* message, uint32_t messageLen,
    const uint8_t* callerRandom, uint8_t* k1Out, uint8_t* eOut, uint8_t* q1Out) {
    return ClientSigShareFromHandle(handle, callerRandom, kScalarSize, kDefaultUserId,
                                    KeyRef::CertificateFile(certificatePath), message, messageLen,
                                    k1Out, eOut, q1Out);
}

DRAV_EXPORT uint32_t PTX_Server_CreateSigShareWithMixedSource(PtxHandle handle, const uint8_t* e,
                                                              const uint8_t* q1,
                                                              const uint8_t* callerRandom,
                                                              const uint8_t* d2, uint8_t* rOut,
                                                              uint8_t* s2Out, uint8_t* s3Out) {
    if (callerRandom == nullptr) {
        return kErrNullArgument;
    }
    DrbgScalars k2Source(handle, callerRandom, kScalarSize, ScalarDraw::kReject);
    DrbgScalars k3Source(handle, callerRandom + kScalarSize, kScalarSize, ScalarDraw::kReject);
    return ptx::party::ServerSigShare(k2Source, k3Source, e, q1, d2, rOut, s2Out, s3Out);
}
