/*
 * Checks SM2 signatures over a ready digest or over a message, with the signer's key given as a
 * point, a certificate or a certificate file. The message entry points meet in VerifyMessage,
 * which has SignerDigest produce both the key and the digest e and passes them to VerifyDigest.
 * There the DER is decoded, the numbers and the point are read, and Verifies tests the curve
 * equation.
 */
#include "ptx/sm2/sm2_verify_sig.h"

#include <openssl/ecdsa.h>

#include <climits>
#include <cstring>
#include <memory>

#include "ptx/base/ptx_codes.h"
#include "ptx/base/ptx_guard.h"
#include "ptx/sm2/get_pub_key.h"
#include "ptx/sm2/sm2_ec.h"

using namespace ptx;
using namespace ptx::sm2;

namespace {

// The signature, when the bytes are exactly its DER (as OpenSSL's own SM2 verification asks).
EcdsaSig DecodeSignature(const uint8_t* der, size_t length) {
    // d2i_ECDSA_SIG takes a long, so a larger size_t is refused before the cast. An empty
    // signature ends here too, the one case in which VerifyDigest lets a null pointer through.
    if (length == 0 || length > LONG_MAX) {
        return nullptr;
    }
    const uint8_t* p = der;
    EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length)));
    // d2i moves p past what it parsed, so trailing bytes show as p stopping short of the end.
    if (!sig || p != der + length) {
        return nullptr;
    }
    // Encoding the parsed values again and comparing refuses BER variants that d2i accepts, such
    // as a long-form length where one byte would do. Each (r, s) thus has a single accepted
    // encoding.
    uint8_t* again = nullptr;
    const int encoded = i2d_ECDSA_SIG(sig.get(), &again);
    const OpensslBytes owned(again);
    // The encoded length is tested first, so memcmp runs only on a buffer that exists and has the
    // same size.
    if (encoded <= 0 || static_cast<size_t>(encoded) != length ||
        std::memcmp(again, der, length) != 0) {
        return nullptr;
    }
    return sig;
}

// GM/T 0003.2 verification on decoded values: true when (r, s) is a signature of e under p.
bool Verifies(const Work& w, const BIGNUM* e, const EC_POINT* p, const BIGNUM* r, const BIGNUM* s) {
    const Bn t = w.NewBn();
    const Bn x1 = w.NewBn();
    const Bn check = w.NewBn();
    const Point sum = w.NewPoint();
    // r and s must lie in 1..n-1 before they are used. t = r + s is 0 modulo n exactly when s = n
    // - r, and the public key would then drop out of the sum, so that case is refused. With n =
    // 11, r = 4 and s = 7 give t = 0.
    if (!t || !x1 || !check || !sum || !InRange(w, r) || !InRange(w, s) ||
        BN_mod_add(t.get(), r, s, w.n, w.ctx.get()) != 1 || BN_is_zero(t.get())) {
        return false;
    }
    // (x1, y1) = s G + t P; valid when (e + x1) mod n = r.
    return EC_POINT_mul(w.group, sum.get(), s, p, t.get(), w.ctx.get()) == 1 &&
           !EC_POINT_is_at_infinity(w.group, sum.get()) &&
           EC_POINT_get_affine_coordinates(w.group, sum.get(), x1.get(), nullptr, w.ctx.get()) ==
               1 &&
           BN_mod_add(check.get(), e, x1.get(), w.n, w.ctx.get()) == 1 &&
           BN_cmp(check.get(), r) == 0;
}

uint32_t VerifyMessage(const uint8_t* message, uint32_t messageLen, const char* userId,
                       const KeyRef& signer, const uint8_t* signatureDer, uint32_t signatureLen) {
    uint8_t key[kPointSize];
    uint8_t e[kScalarSize];
    // SignerDigest fills key as well as e, so the signature is checked under the key found for
    // this signer. When it fails, its code is returned and neither buffer is read.
    const uint32_t rc = SignerDigest(signer, userId, message, messageLen, key, e);
    return rc != kOk ? rc : VerifyDigest(e, key, signatureDer, signatureLen);
}

}  // namespace

namespace ptx::sm2 {

uint32_t VerifyDigest(const uint8_t* e, const uint8_t* publicKey, const uint8_t* signatureDer,
                      size_t signatureLen) {
    // A null signature is an argument error only when it claims a length; null with length 0 comes
    // back as kErrSignatureEncoding.
    if (e == nullptr || publicKey == nullptr || (signatureDer == nullptr && signatureLen != 0)) {
        return kErrNullArgument;
    }
    const EcdsaSig sig = DecodeSignature(signatureDer, signatureLen);
    if (!sig) {
        return kErrSignatureEncoding;
    }
    const Work w;
    const Bn digest = w.NewBn();
    const Point p = w.NewPoint();
    // ok() stands first, so the reads and the curve arithmetic run only with a group and a
    // context. Exhausted memory and a key that is not on the curve give the same code as a wrong
    // signature.
    const bool valid = w.ok() && digest && p && ReadScalar(e, digest.get()) &&
                       ReadPoint(w, publicKey, p.get()) &&
                       Verifies(w, digest.get(), p.get(), ECDSA_SIG_get0_r(sig.get()),
                                ECDSA_SIG_get0_s(sig.get()));
    return valid ? kOk : kErrSignatureInvalid;
}

}  // namespace ptx::sm2

// The unnamed length is not consulted: publicKey must point to a complete PtxPoint.
DRAV_EXPORT uint32_t PTX_VerifySm2SignatureOnDigestWithPubKey(const uint8_t* e,
                                                              const uint8_t* publicKey, uint32_t,
                                                              const uint8_t* signatureDer,
                                                              uint32_t signatureLen) {
    return VerifyDigest(e, publicKey, signatureDer, signatureLen);
}

DRAV_EXPORT uint32_t PTX_VerifySm2SignatureWithPubKey(const uint8_t* message, uint32_t messageLen,
                                                      const char* userId, const uint8_t* publicKey,
                                                      uint32_t, const uint8_t* signatureDer,
                                                      uint32_t signatureLen) {
    return VerifyMessage(message, messageLen, userId, KeyRef::Point(publicKey), signatureDer,
                         signatureLen);
}

// No user ID is taken, so the default one enters the digest; a signature made under another ID
// does not verify here.
DRAV_EXPORT uint32_t PTX_VerifySm2Signature(const uint8_t* message, uint32_t messageLen,
                                            const uint8_t* certificateDer, uint32_t certificateLen,
                                            const uint8_t* signatureDer, uint32_t signatureLen) {
    return VerifyMessage(message, messageLen, kDefaultUserId,
                         KeyRef::Certificate(certificateDer, certificateLen), signatureDer,
                         signatureLen);
}

DRAV_EXPORT uint32_t PTX_VerifySm2SignatureWithCertFile(const uint8_t* message, uint32_t messageLen,
                                                        const char* certificatePath,
                                                        const uint8_t* signatureDer,
                                                        uint32_t signatureLen) {
    // The key reference is built from the path inside the lambda, so that step runs under Guarded
    // as well.
    return Guarded([&] {
        return VerifyMessage(message, messageLen, kDefaultUserId,
                             KeyRef::CertificateFile(certificatePath), signatureDer, signatureLen);
    });
}
