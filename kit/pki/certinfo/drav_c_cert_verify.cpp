// Signature checks with a certificate's public key.

#include <openssl/evp.h>

#include "base/drav_c_codes.h"
#include "base/drav_c_key_kind.h"
#include "base/drav_c_owners.h"
#include "pki/certinfo/drav_c_cert.h"

namespace {

// GM/T 0009's default distinguishing identifier; OpenSSL 3 uses an empty one unless told.
constexpr unsigned char kDefaultUserId[] = "1234567812345678";

// One-shot verification of data with key and digest; the SM2 key gets its identifier first.
bool l_verifies(EVP_PKEY* key, const EVP_MD* md, bool sm2, const unsigned char* data,
                uint32_t dataLength, const unsigned char* signature, uint32_t signatureLength) {
    // Null data is accepted only with length 0, which means an empty message; a missing or empty
    // signature fails before OpenSSL is called.
    if (key == nullptr || signature == nullptr || signatureLength == 0 ||
        (data == nullptr && dataLength != 0)) {
        return false;
    }
    DravMdCtx md_ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;  // owned by md_ctx
    // The init call must come first, as it fills pctx, through which the identifier is set. pctx
    // must not be freed here and is valid only as long as md_ctx.
    if (!md_ctx || EVP_DigestVerifyInit(md_ctx.get(), &pctx, md, nullptr, key) != 1) {
        return false;
    }
    // The identifier enters Z, which OpenSSL computes at the first data.
    if (sm2 && EVP_PKEY_CTX_set1_id(pctx, kDefaultUserId, sizeof kDefaultUserId - 1) <= 0) {
        return false;
    }
    // Stands in for a null data pointer, so that OpenSSL gets a real address for an empty message;
    // dataLength is then 0 and the byte is not read.
    static const unsigned char kEmpty = 0;
    // OpenSSL returns 1 only for a match, 0 for a mismatch and possibly a negative value for other
    // errors, so anything but 1 must count as failure.
    return EVP_DigestVerify(md_ctx.get(), signature, signatureLength,
                            data != nullptr ? data : &kEmpty, dataLength) == 1;
}

// Only the low half of the code is looked at: 0x00010004 & 0xFFFF is 4 and gives SHA-256. Codes
// such as 0, 1 and 2 all reach the default, SHA-1, so an unknown code is not reported as an error.
// The numbers 4, 8 and 16 are those l_getHashTypeByAlgo returns for the same digests.
const EVP_MD* l_rsaDigest(uint32_t hashCode) {
    switch (hashCode & 0xFFFF) {
        case 4:
            return EVP_sha256();
        case 8:
            return EVP_sha384();
        case 16:
            return EVP_sha512();
        default:
            return EVP_sha1();
    }
}

}  // namespace

// Works on a certificate the caller has already parsed and still owns. The result is 0 or -1, not
// a DRAV_E code, so callers translate it before it leaves the kit's interface.
long drav_c_cert_VerifySm2SignWithX509(X509* certificate, const unsigned char* data,
                                       uint32_t dataLength, const unsigned char* signature,
                                       uint32_t signatureLength) {
    // The get0 call lends the key without a new reference: it must not be freed, and the
    // certificate has to outlive its use.
    EVP_PKEY* key = certificate != nullptr ? X509_get0_pubkey(certificate) : nullptr;
    // The key's kind is tested before any digest work, so an RSA key ends here with -1 whatever
    // the signature holds.
    if (key == nullptr || !EVP_PKEY_is_a(key, "SM2")) {
        return -1;
    }
    return l_verifies(key, EVP_sm3(), true, data, dataLength, signature, signatureLength) ? 0 : -1;
}

long drav_c_cert_VerifySm2SignWithCert(const unsigned char* cert, uint32_t certLength,
                                       const unsigned char* data, uint32_t dataLength,
                                       const unsigned char* signature, uint32_t signatureLength) {
    const DravX509 certificate = drav_c_cert_parse(cert, certLength);
    // A failed parse needs no test of its own: get() is then null, which the callee answers with
    // -1, and that becomes DRAV_E_SIGNATURE_INVALID like a signature that does not match.
    return drav_c_cert_VerifySm2SignWithX509(certificate.get(), data, dataLength, signature,
                                             signatureLength) == 0
               ? DRAV_OK
               : DRAV_E_SIGNATURE_INVALID;
}

long drav_c_cert_VerifyRsaSignWithCert(const unsigned char* cert, uint32_t certLength,
                                       const unsigned char* data, uint32_t dataLength,
                                       const unsigned char* signature, uint32_t signatureLength,
                                       uint32_t hashCode) {
    const DravX509 certificate = drav_c_cert_parse(cert, certLength);
    // The key belongs to certificate, which stays in scope until the verification below has
    // returned.
    EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    if (key == nullptr || !EVP_PKEY_is_a(key, "RSA")) {
        return DRAV_E_SIGNATURE_INVALID;
    }
    // No padding is set on the context, so OpenSSL's default for RSA keys, PKCS#1 v1.5, applies.
    // The false leaves out the SM2 identifier.
    return l_verifies(key, l_rsaDigest(hashCode), false, data, dataLength, signature,
                      signatureLength)
               ? DRAV_OK
               : DRAV_E_SIGNATURE_INVALID;
}

long DRAV_C_VerifySm2SignWithCert(const unsigned char* cert, uint32_t certLength,
                                  const unsigned char* data, uint32_t dataLength,
                                  const unsigned char* signature, uint32_t signatureLength) {
    return drav_c_cert_VerifySm2SignWithCert(cert, certLength, data, dataLength, signature,
                                             signatureLength);
}

long DRAV_C_VerifyRsaSignWithCert(const unsigned char* cert, uint32_t certLength,
                                  const unsigned char* data, uint32_t dataLength,
                                  const unsigned char* signature, uint32_t signatureLength,
                                  uint32_t hashCode) {
    return drav_c_cert_VerifyRsaSignWithCert(cert, certLength, data, dataLength, signature,
                                             signatureLength, hashCode);
}

// The certificate's own key chooses the check, as in the chain check and the envelopes: an SM2
// key signs with SM2 whatever algorithm the certificate's issuer signed it with.
long DRAV_C_VerifySignWithCert(const unsigned char* cert, uint32_t certLength,
                               const unsigned char* data, uint32_t dataLength,
                               const unsigned char* signature, uint32_t signatureLength,
                               uint32_t hashCode) {
    const DravX509 certificate = drav_c_cert_parse(cert, certLength);
    if (certificate && drav_c_isSm2Key(X509_get0_pubkey(certificate.get()))) {
        // Uses the certificate parsed above rather than the DER again. hashCode plays no part
        // here, as SM2 is always checked with SM3.
        return drav_c_cert_VerifySm2SignWithX509(certificate.get(), data, dataLength, signature,
                                                 signatureLength) == 0
                   ? DRAV_OK
                   : DRAV_E_SIGNATURE_INVALID;
    }
    // Everything else lands here, including a certificate that did not parse. The callee parses
    // the DER again and refuses any key that is not RSA, so those cases end as
    // DRAV_E_SIGNATURE_INVALID.
    return drav_c_cert_VerifyRsaSignWithCert(cert, certLength, data, dataLength, signature,
                                             signatureLength, hashCode);
}
