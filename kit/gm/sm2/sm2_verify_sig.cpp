/*
 * Checks SM2 signatures against a digest or a message. The message forms have SignerDigest resolve
 * the key and compute e, then join the digest form in VerifyDigest, which decodes the DER
 * signature and passes the numbers to Verifies. Each stage returns its own code, so a malformed
 * signature is told apart from a well-formed one that does not match.
 */
#include "gm/sm2/sm2_verify_sig.h"

#include "gm/base/gm_codes.h"
#include "gm/base/gm_guard.h"
#include "gm/core/gm_core_curve.h"
#include "gm/sm2/get_pub_key.h"
#include "gm/sm2/sm2_ec.h"
#include "gm/sm2/sm2_signature_der.h"

using namespace gm;
using namespace gm::sm2;

namespace {

// GM/T 0003.2 verification on decoded values: true when (r, s) is a signature of e under p.
bool Verifies(const uint8_t* e, const uint8_t* p, const uint8_t* r, const uint8_t* s) {
    // A number that DecodeSignature replaced with 0 is out of range and fails here, so it is
    // reported as an invalid signature, not as a bad encoding.
    if (!core::InRange(r) || !core::InRange(s) || !core::OnCurve(p)) {
        return false;
    }
    uint8_t t[kScalarSize];
    // t is zero when r + s = n. The key would then drop out of s G + t P, and the result would say
    // nothing about the signer.
    core::ModAdd(r, s, t);
    if (core::IsZero(t)) {
        return false;
    }
    // (x1, y1) = s G + t P; valid when (e + x1) mod n = r, that is x1 mod n = r - e.
    uint8_t digest[kScalarSize];
    uint8_t v[kScalarSize];
    // e is a 256-bit value and may be n or more, so it is reduced before the subtraction. With a
    // toy n = 11, e = 13 and r = 5: e reduces to 2 and v = 3, and an x1 of 3 satisfies (13 + 3)
    // mod 11 = 5.
    core::Reduce(e, digest);
    core::ModSub(r, digest, v);
    return core::MulAddXIs(s, t, p, v);
}

uint32_t VerifyMessage(const uint8_t* message, uint32_t messageLen, const char* userId,
                       const KeyRef& signer, const uint8_t* signatureDer, uint32_t signatureLen) {
    uint8_t key[kPointSize];
    uint8_t e[kScalarSize];
    // One call yields both the key and e, so the digest is checked under the very key that went
    // into it. Its error codes come before the signature is looked at.
    const uint32_t rc = SignerDigest(signer, userId, message, messageLen, key, e);
    return rc != kOk ? rc : VerifyDigest(e, key, signatureDer, signatureLen);
}

}  // namespace

namespace gm::sm2 {

uint32_t VerifyDigest(const uint8_t* e, const uint8_t* publicKey, const uint8_t* signatureDer,
                      size_t signatureLen) {
    // A null signature of length 0 passes this test and is refused by DecodeSignature, giving the
    // encoding code instead of the null one.
    if (e == nullptr || publicKey == nullptr || (signatureDer == nullptr && signatureLen != 0)) {
        return kErrNullArgument;
    }
    uint8_t r[kScalarSize];
    uint8_t s[kScalarSize];
    if (!DecodeSignature(signatureDer, signatureLen, r, s)) {
        return kErrSignatureEncoding;
    }
    return Verifies(e, publicKey, r, s) ? kOk : kErrSignatureInvalid;
}

}  // namespace gm::sm2

DRAV_EXPORT uint32_t PTX_VerifySm2SignatureOnDigestWithPubKey(const uint8_t* e,
                                                              const uint8_t* publicKey, uint32_t,
                                                              const uint8_t* signatureDer,
                                                              uint32_t signatureLen) {
    // No user ID enters here: e must already include the signer's ID and key.
    return VerifyDigest(e, publicKey, signatureDer, signatureLen);
}

DRAV_EXPORT uint32_t PTX_VerifySm2SignatureWithPubKey(const uint8_t* message, uint32_t messageLen,
                                                      const char* userId, const uint8_t* publicKey,
                                                      uint32_t, const uint8_t* signatureDer,
                                                      uint32_t signatureLen) {
    return VerifyMessage(message, messageLen, userId, KeyRef::Point(publicKey), signatureDer,
                         signatureLen);
}

DRAV_EXPORT uint32_t PTX_VerifySm2Signature(const uint8_t* message, uint32_t messageLen,
                                            const uint8_t* certificateDer, uint32_t certificateLen,
                                            const uint8_t* signatureDer, uint32_t signatureLen) {
    // A signature made under another user ID has a different e and comes out invalid;
    // PTX_VerifySm2SignatureWithPubKey is the form that takes an ID.
    return VerifyMessage(message, messageLen, kDefaultUserId,
                         KeyRef::Certificate(certificateDer, certificateLen), signatureDer,
                         signatureLen);
}

DRAV_EXPORT uint32_t PTX_VerifySm2SignatureWithCertFile(const uint8_t* message, uint32_t messageLen,
                                                        const char* certificatePath,
                                                        const uint8_t* signatureDer,
                                                        uint32_t signatureLen) {
    return Guarded([&] {
        return VerifyMessage(message, messageLen, kDefaultUserId,
                             KeyRef::CertificateFile(certificatePath), signatureDer, signatureLen);
    });
}
