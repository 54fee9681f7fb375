// RSA PKCS#7 signedData signed in the token: the signing steps both builds share and the
// signedData with signed attributes; each build's DRAV_C_DoRsaSignToPKCS7 is in
// drav_c_pkcs7_sign_b1.cpp, respectively _b2.cpp, declared in its build's form by
// drav_pkcs7_sign.h.

#include "api/drav_c_area.h"
#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "drav_build_profile.h"
#include "digest/drav_c_digest.h"
#include "pki/sign/drav_c_hash_oid.h"
#include "pki/sign/drav_c_lent_octets.h"
#include "pki/sign/drav_c_pkcs7_build.h"
#include "pki/sign/drav_c_pkcs7_signer.h"
#include "pki/sign/drav_pkcs7_sign.h"
#include "pki/sign/drav_c_sign.h"

// Ties the profile's flag to DRAV_BUILD: true for every build but 2, false for 2. If the two
// disagree, compilation stops instead of the export getting the wrong parameter list.
static_assert(DravBuildProfile::kThis.pkcs7CallerDigest == (DRAV_BUILD != 2),
              "drav_pkcs7_sign.h declares DRAV_C_DoRsaSignToPKCS7 in the other build's form");

namespace {

// 1024 bytes hold an RSA signature of a key up to 8192 bits.
constexpr uint32_t kSignatureBuffer = 1024;
constexpr uint32_t kDigestBuffer = 128;

}  // namespace

// The message is passed unhashed, since the signing step applies request.hashCode itself. The area
// must be open and the PIN verified before the key is used, and each step's nonzero code ends the
// call. Callers test the result the same way, so success has to be zero.
long drav_c_pkcs7TokenSign(const DravPkcs7Request& request, const unsigned char* message,
                           uint32_t length, PKCS7_SIGNER_INFO* si) {
    CDravTokenOp op(request.handle);
    if (long rc = op.Open(DRAV_USAGE_RSA_SIGN)) {
        return rc;
    }
    if (long rc = op.VerifyPin(request.pin)) {
        return rc;
    }
    unsigned char signature[kSignatureBuffer];
    uint32_t signatureLength = sizeof(signature);
    const long rc = l_doRsaSignWithContainerOpened(op.Context(), message, length, signature,
                                                   &signatureLength, request.hashCode);
    if (rc != DRAV_OK) {
        return rc;
    }
    // The signature is copied into the signer, so the stack buffer need not outlive this call.
    return drav_c_signerSetSignature(si, signature, signatureLength) ? DRAV_OK : DRAV_MISSING;
}

bool drav_c_pkcs7HasContext(DRAV_HANDLE handle) {
    return handle != nullptr && handle->ctx != nullptr;
}

// The token signs the encoded attributes, not the data, which enters only through messageDigest.
// Everything that can fail without the token is done first, so bad input costs no signature.
long drav_c_pkcs7SignWithAttributes(const DravPkcs7Request& request, bool dataIsDigest,
                                    unsigned char* out, uint32_t* outLength) {
    if (!drav_c_pkcs7HasContext(request.handle)) {
        return DRAV_MISSING;
    }
    if (outLength == nullptr || (request.data == nullptr && request.length > 0)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    DravBytes digest;
    // Given a digest, the bytes become messageDigest unchanged, and the hash code then matters
    // only for the signature over the attributes.
    if (dataIsDigest) {
        digest.assign(request.data, request.data + request.length);
    } else {
        // Sized to the maximum for the call, then cut to what was written: a SHA-1 digest goes
        // from 128 bytes to 20.
        digest.resize(kDigestBuffer);
        uint32_t digestLength = kDigestBuffer;
        uint32_t nid = 0;
        const uint32_t rc =
            drav_c_utils_digest(static_cast<int32_t>(request.hashCode & 0xFFFF), request.data,
                                request.length, digest.data(), &digestLength, &nid);
        if (rc != DRAV_OK) {
            return rc;
        }
        digest.resize(digestLength);
    }
    DravX509 certificate = drav_c_x509FromDer(request.certificate, request.certLength);
    if (request.digestOid == nullptr || !certificate) {
        return DRAV_MISSING;
    }
    PKCS7_SIGNER_INFO* si = nullptr;
    DravPkcs7 p7 = drav_c_p7NewSigned(certificate.get(),
                                      {1, request.digestOid, true, true, NID_pkcs7_data}, &si);
    DravBytes attributes;
    // p7 is tested first because si is set only when the structure was built. The attributes are
    // added straight into the signer and encoded from there, so the signed bytes and those in the
    // output come from one set, with one signingTime.
    if (!p7 ||
        !drav_c_attrsAddBasic(&si->auth_attr, NID_pkcs7_data, digest.data(),
                              static_cast<uint32_t>(digest.size())) ||
        !drav_c_attrsDer(si->auth_attr, &attributes)) {
        return DRAV_MISSING;
    }
    if (long rc = drav_c_pkcs7TokenSign(request, attributes.data(),
                                        static_cast<uint32_t>(attributes.size()), si)) {
        return rc;
    }
    // A size query gets this far too, and the call that follows it builds the attributes anew with
    // its own signingTime.
    return drav_c_p7Put(p7.get(), out, outLength);
}

long DRAV_C_DoRsaSignToPKCS7Attr(DRAV_HANDLE handle, const char* pin, const unsigned char* data,
                                 uint32_t length, const unsigned char* certificate,
                                 uint32_t certLength, unsigned char* out, uint32_t* outLength,
                                 uint32_t hashCode, uint32_t digestFlag) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        const uint32_t code =
            DravBuildProfile::kThis.pkcs7CallerDigest ? hashCode : DRAV_DIGEST_SHA1;
        // The second build's digest OIDs are SM3's only: its SHA-1 is named here.
        const char* oid = DravBuildProfile::kThis.pkcs7CallerDigest
                              ? getHashAlgOID(static_cast<int32_t>(code))
                              : DRAV_OID_SHA1;
        // A code without an OID arrives as a null oid, which the shared function answers with
        // DRAV_MISSING before it opens the token.
        return drav_c_pkcs7SignWithAttributes(
            {handle, pin, data, length, certificate, certLength, code, oid}, digestFlag != 0, out,
            outLength);
    });
}
