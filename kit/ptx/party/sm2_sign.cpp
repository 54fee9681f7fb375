#include "ptx/party/sm2_sign.h"

#include <openssl/ecdsa.h>

#include <algorithm>
#include <memory>

#include "ptx/base/ptx_codes.h"
#include "ptx/base/ptx_guard.h"
#include "ptx/sm2/get_pub_key.h"
#include "ptx/sm2/sm2_ec.h"
#include "ptx/sm2/sm2_verify_sig.h"

using namespace ptx;
using namespace ptx::sm2;
using party::kMaxSignatureSize;

namespace {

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
        rc = party::ClientSigShare(source, k1Out, q1Out);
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
    const Work w;
    const Bn share = w.NewBn(), nonce = w.NewBn(), rValue = w.NewBn(), s2Value = w.NewBn(),
             s3Value = w.NewBn(), t = w.NewBn(), u = w.NewBn(), s = w.NewBn();
    if (!w.ok() || !share || !nonce || !rValue || !s2Value || !s3Value || !t || !u || !s ||
        !ReadNonZeroScalar(w, d1, share.get()) || !ReadNonZeroScalar(w, k1, nonce.get()) ||
        !ReadNonZeroScalar(w, r, rValue.get()) || !ReadNonZeroScalar(w, s2, s2Value.get()) ||
        !ReadNonZeroScalar(w, s3, s3Value.get())) {
        return kErrSignatureAssembly;
    }
    BN_CTX* ctx = w.ctx.get();
    if (BN_mod_mul(t.get(), share.get(), nonce.get(), w.n, ctx) != 1 ||
        BN_mod_mul(t.get(), t.get(), s2Value.get(), w.n, ctx) != 1 ||
        BN_mod_mul(u.get(), share.get(), s3Value.get(), w.n, ctx) != 1 ||
        BN_mod_add(t.get(), t.get(), u.get(), w.n, ctx) != 1 ||
        BN_mod_sub(s.get(), t.get(), rValue.get(), w.n, ctx) != 1) {
        return kErrSignatureAssembly;
    }
    if (BN_is_zero(s.get())) {
        return kErrSignatureZero;
    }
    const EcdsaSig sig(ECDSA_SIG_new());
    BIGNUM* rCopy = BN_dup(rValue.get());
    BIGNUM* sCopy = BN_dup(s.get());
    if (!sig || rCopy == nullptr || sCopy == nullptr ||
        ECDSA_SIG_set0(sig.get(), rCopy, sCopy) != 1) {
        BN_free(rCopy);
        BN_free(sCopy);
        return kErrSignatureEncode;
    }
    if (i2d_ECDSA_SIG(sig.get(), nullptr) > static_cast<int>(kMaxSignatureSize)) {
        return kErrSignatureEncode;
    }
    uint8_t* p = der;
    const int length = i2d_ECDSA_SIG(sig.get(), &p);
    if (length <= 0) {
        return kErrSignatureEncode;
    }
    *derLen = static_cast<uint32_t>(length);
    return kOk;
}

}  // namespace

namespace ptx::party {

uint32_t ClientSigShare(ScalarSource& k1Source, uint8_t* k1Out, uint8_t* q1Out) {
    if (k1Out == nullptr || q1Out == nullptr) {
        return kErrNullArgument;
    }
    const Work w;
    const Bn k1 = w.NewBn();
    const Point q1 = w.NewPoint();
    if (!w.ok() || !k1 || !q1) {
        return kErrSignatureShare;
    }
    const uint32_t rc = k1Source.Draw(k1.get(), kErrSignatureShare);
    if (rc != kOk) {
        return rc;
    }
    const bool ok = EC_POINT_mul(w.group, q1.get(), k1.get(), nullptr, nullptr, w.ctx.get()) == 1 &&
                    WritePoint(w, q1.get(), q1Out) && WriteScalar(k1.get(), k1Out);
    return ok ? kOk : kErrSignatureShare;
}

uint32_t ServerSigShare(ScalarSource& k2Source, ScalarSource& k3Source, const uint8_t* e,
                        const uint8_t* q1, const uint8_t* d2, uint8_t* rOut, uint8_t* s2Out,
                        uint8_t* s3Out) {
    if (e == nullptr || q1 == nullptr || d2 == nullptr || rOut == nullptr || s2Out == nullptr ||
        s3Out == nullptr) {
        return kErrNullArgument;
    }
    const Work w;
    const Bn digest = w.NewBn(), share = w.NewBn(), k2 = w.NewBn(), k3 = w.NewBn(), x1 = w.NewBn(),
             r = w.NewBn(), s2 = w.NewBn(), s3 = w.NewBn();
    const Point clientPoint = w.NewPoint(), r1 = w.NewPoint(), r2 = w.NewPoint();
    if (!w.ok() || !digest || !share || !k2 || !k3 || !x1 || !r || !s2 || !s3 || !clientPoint ||
        !r1 || !r2 || !ReadScalar(e, digest.get()) || !ReadNonZeroScalar(w, d2, share.get()) ||
        !ReadPoint(w, q1, clientPoint.get())) {
        return kErrSignatureShare;
    }
    BN_CTX* ctx = w.ctx.get();
    // (x1, y1) = k3 Q1 + k2 G and r = (e + x1) mod n, drawn again while r is 0 (or the sum is
    // the point at infinity, which has no x1).
    for (;;) {
        uint32_t rc = k2Source.Draw(k2.get(), kErrSignatureShare);
        if (rc == kOk) {
            rc = k3Source.Draw(k3.get(), kErrSignatureShare);
        }
        if (rc != kOk) {
            return rc;
        }
        if (EC_POINT_mul(w.group, r1.get(), k2.get(), nullptr, nullptr, ctx) != 1 ||
            EC_POINT_mul(w.group, r2.get(), nullptr, clientPoint.get(), k3.get(), ctx) != 1 ||
            EC_POINT_add(w.group, r1.get(), r1.get(), r2.get(), ctx) != 1) {
            return kErrSignatureShare;
        }
        if (EC_POINT_is_at_infinity(w.group, r1.get())) {
            continue;
        }
        if (EC_POINT_get_affine_coordinates(w.group, r1.get(), x1.get(), nullptr, ctx) != 1 ||
            BN_mod_add(r.get(), digest.get(), x1.get(), w.n, ctx) != 1) {
            return kErrSignatureShare;
        }
        if (!BN_is_zero(r.get())) {
            break;
        }
    }
    // s2 = d2 k3, s3 = d2 (r + k2).
    const bool ok = BN_mod_mul(s2.get(), share.get(), k3.get(), w.n, ctx) == 1 &&
                    BN_mod_add(k2.get(), r.get(), k2.get(), w.n, ctx) == 1 &&
                    BN_mod_mul(s3.get(), share.get(), k2.get(), w.n, ctx) == 1 &&
                    WriteScalar(r.get(), rOut) && WriteScalar(s2.get(), s2Out) &&
                    WriteScalar(s3.get(), s3Out);
    return ok ? kOk : kErrSignatureShare;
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
    OpenSslScalars source;
    return party::ClientSigShare(source, k1Out, q1Out);
}

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithPubKey(const char* userId,
                                                         const uint8_t* publicKey, uint32_t,
                                                         const uint8_t* message,
                                                         uint32_t messageLen, uint8_t* k1Out,
                                                         uint8_t* eOut, uint8_t* q1Out) {
    OpenSslScalars source;
    return ClientSigShareOnMessage(source, userId, KeyRef::Point(publicKey), message, messageLen,
                                   k1Out, eOut, q1Out);
}

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithCert(const uint8_t* certificateDer,
                                                       uint32_t certificateLen,
                                                       const uint8_t* message, uint32_t messageLen,
                                                       uint8_t* k1Out, uint8_t* eOut,
                                                       uint8_t* q1Out) {
    OpenSslScalars source;
    return ClientSigShareOnMessage(source, kDefaultUserId,
                                   KeyRef::Certificate(certificateDer, certificateLen), message,
                                   messageLen, k1Out, eOut, q1Out);
}

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithCertFile(const char* certificatePath,
                                                           const uint8_t* message,
                                                           uint32_t messageLen, uint8_t* k1Out,
                                                           uint8_t* eOut, uint8_t* q1Out) {
    return Guarded([&] {
        OpenSslScalars source;
        return ClientSigShareOnMessage(source, kDefaultUserId,
                                       KeyRef::CertificateFile(certificatePath), message,
                                       messageLen, k1Out, eOut, q1Out);
    });
}

DRAV_EXPORT uint32_t PTX_Server_CreateSigShare(const uint8_t* e, const uint8_t* q1,
                                               const uint8_t* d2, uint8_t* rOut, uint8_t* s2Out,
                                               uint8_t* s3Out) {
    OpenSslScalars source;
    return party::ServerSigShare(source, source, e, q1, d2, rOut, s2Out, s3Out);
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
    return party::ClientSigShare(source, k1Out, q1Out);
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
    return party::ServerSigShare(source, source, e, q1, d2, rOut, s2Out, s3Out);
}

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareOnDigestWithMixedSource(
    PtxHandle handle, const uint8_t*, const uint8_t* callerRandom, uint8_t* k1Out, uint8_t* q1Out) {
    DrbgScalars source(handle, callerRandom, kScalarSize, ScalarDraw::kReject);
    return party::ClientSigShare(source, k1Out, q1Out);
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
    return party::ServerSigShare(k2Source, k3Source, e, q1, d2, rOut, s2Out, s3Out);
}
