// Certificates and chains stored on the token and read back.

#include <vector>

#include "api/drav_c_area.h"
#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "pki/certinfo/drav_c_cert.h"
#include "pki/enrol/drav_c_enrol_area.h"
#include "pki/enrol/drav_c_enrol.h"
#include "pki/sign/drav_c_sign.h"
#include "token/keys/vlto_gm_skf_keys.h"
#include "token/store/vlto_gm_skf_store.h"

namespace {

// RSA and SM2 chains use the same file name; the usage that is opened keeps them apart. Saving and
// reading must agree on both.
constexpr const char* kChainFile = "CertChain";
constexpr uint32_t kEncryptionCertificate = 1;
constexpr uint32_t kSha256 = 4;
constexpr uint32_t kSignatureBuffer = 1024;
// The text the token signs to show that a certificate is its key's.
constexpr unsigned char kSelfCheck[] = {'V', 'E', 'L', 'T', 'O'};

long l_saveChain(DRAV_HANDLE handle, uint32_t usage, const char* pin, const unsigned char* chain,
                 uint32_t length) {
    CDravTokenOp op(handle);
    // The handle and PIN are dealt with before the chain argument, so a wrong PIN is reported even
    // when the chain is empty too.
    if (long rc = drav_c_enrol_openWithPin(op, usage, pin)) {
        return rc;
    }
    if (chain == nullptr || length == 0) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return GM_SKF_CTX_SetFileIntoCryptoDevice(op.Context(), kChainFile, chain, length);
}

}  // namespace

long DRAV_C_SaveRsaSignCert(DRAV_HANDLE handle, const char* pin, const unsigned char* cert,
                            uint32_t certLength) {
    // The certificate must prove that it belongs to the token's key before it is stored: the token
    // signs the five bytes of kSelfCheck, and the signature is verified with the certificate's
    // public key. A certificate for another key fails that check and leaves the stored one as it
    // was.
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        CDravTokenOp op(handle);
        if (long rc = drav_c_enrol_openWithPin(op, DRAV_USAGE_RSA_SIGN, pin)) {
            return rc;
        }
        unsigned char signature[kSignatureBuffer];
        uint32_t signatureLength = sizeof signature;
        // The hash code must be the same here and in the verification below, or a matching
        // certificate would be refused.
        if (long rc = l_doRsaSignWithContainerOpened(op.Context(), kSelfCheck, sizeof kSelfCheck,
                                                     signature, &signatureLength, kSha256)) {
            return rc;
        }
        if (drav_c_cert_VerifyRsaSignWithCert(cert, certLength, kSelfCheck, sizeof kSelfCheck,
                                              signature, signatureLength, kSha256) != DRAV_OK) {
            // Every verification failure, including a certificate that cannot be read, is reported
            // under this one code.
            return static_cast<long>(DRAV_E_SIGNATURE_INVALID);
        }
        return GM_SKF_CTX_SetCertificate(op.Context(), DRAV_CERT_SIGN, cert, certLength);
    });
}

long DRAV_C_SaveSm2SignCert(DRAV_HANDLE handle, const char* pin, const unsigned char* cert,
                            uint32_t certLength) {
    CDravTokenOp op(handle);
    if (long rc = drav_c_enrol_openWithPin(op, DRAV_USAGE_SM2_SIGN, pin)) {
        return rc;
    }
    return GM_SKF_CTX_SetCertificate(op.Context(), DRAV_CERT_SIGN, cert, certLength);
}

long DRAV_C_SaveSm2EncCertAndKey(DRAV_HANDLE handle, const char* pin, const unsigned char* cert,
                                 uint32_t certLength, const unsigned char* blob,
                                 uint32_t blobLength) {
    CDravTokenOp op(handle);
    if (long rc = drav_c_enrol_openWithPin(op, DRAV_USAGE_SM2_SIGN, pin)) {
        return rc;
    }
    // The key blob is optional: with null only the certificate is written. When there is one it is
    // imported first, so a failed import returns before the certificate is touched.
    if (blob != nullptr) {
        if (long rc = GM_SKF_CTX_ImportEncKeyPair(op.Context(), 0, blob, blobLength)) {
            return rc;
        }
    }
    return GM_SKF_CTX_SetCertificate(op.Context(), kEncryptionCertificate, cert, certLength);
}

long DRAV_C_SavaRsaCertChain(DRAV_HANDLE handle, const char* pin, const unsigned char* chain,
                             uint32_t length) {
    // The two chain exports differ only in the usage they open.
    return l_saveChain(handle, DRAV_USAGE_RSA_CERT_CHAIN, pin, chain, length);
}

long DRAV_C_SavaSm2CertChain(DRAV_HANDLE handle, const char* pin, const unsigned char* chain,
                             uint32_t length) {
    return l_saveChain(handle, DRAV_USAGE_SM2_CERT_CHAIN, pin, chain, length);
}

long DRAV_C_GetCertificate(DRAV_HANDLE handle, uint32_t algorithm, uint32_t signFlag,
                           unsigned char* out, uint32_t* outLength) {
    CDravTokenOp op(handle);
    // Tested here because reading takes no PIN and so does not go through
    // drav_c_enrol_openWithPin.
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    const bool sign = signFlag == DRAV_CERT_SIGN;
    // Any algorithm other than DRAV_ALGORITHM_RSA (1) is treated as SM2, and any flag other than
    // DRAV_CERT_SIGN as encryption. Algorithm 2 with DRAV_CERT_SIGN therefore opens
    // DRAV_USAGE_SM2_SIGN.
    const uint32_t usage = algorithm == DRAV_ALGORITHM_RSA
                               ? (sign ? DRAV_USAGE_RSA_SIGN : DRAV_USAGE_RSA_ENC)
                               : (sign ? DRAV_USAGE_SM2_SIGN : DRAV_USAGE_SM2_ENC);
    if (long rc = op.Open(usage)) {
        return rc;
    }
    // The flag goes on to the token library unchanged, so an unusual value that counted as
    // encryption above still arrives there as given.
    return GM_SKF_CTX_GetCertificate(op.Context(), signFlag, out, outLength);
}

long DRAV_C_GetCertificateChain(DRAV_HANDLE handle, uint32_t algorithm, unsigned char* out,
                                uint32_t* outLength) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        // A missing handle or context has its own code here, unlike the DRAV_MISSING of
        // DRAV_C_GetCertificate.
        return DRAV_E_CHAIN_MISSING;
    }
    // The algorithm must be of the same kind as the export that saved the chain, since each kind
    // opens its own usage; as above, anything but RSA means SM2.
    if (long rc = op.Open(algorithm == DRAV_ALGORITHM_RSA ? DRAV_USAGE_RSA_CERT_CHAIN
                                                          : DRAV_USAGE_SM2_CERT_CHAIN)) {
        return rc;
    }
    return GM_SKF_CTX_GetFileFromCryptoDevice(op.Context(), kChainFile, out, outLength);
}
