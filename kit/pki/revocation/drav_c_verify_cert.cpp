/*
 * Checks a certificate's chain against a bundle and then, if the mode asks for it, its revocation.
 * l_verify parses both inputs, stops at the first failure, and hands the same parsed objects to
 * the CRL or OCSP check. The exported function only wraps it in the barrier and widens the code.
 */
#include "pki/revocation/drav_c_verify_cert.h"

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "pki/chain/drav_c_bundle.h"
#include "pki/chain/drav_c_chain_verify.h"
#include "pki/revocation/drav_c_crl.h"
#include "pki/revocation/drav_c_ocsp.h"

namespace {

uint32_t l_verify(const unsigned char* bundle, uint32_t bundleLength, const unsigned char* cert,
                  uint32_t certLength, uint32_t mode) {
    // Each parsed once for the chain and the revocation check.
    DravX509 certificate;
    DravX509Stack certificates;
    if (const uint32_t rc = drav_c_chainInputs(cert, certLength, bundle, bundleLength, &certificate,
                                               &certificates)) {
        return rc;
    }
    const uint32_t chain = drav_c_verifyChain(certificate.get(), certificates.get());
    // A failed chain ends the check before any download. Modes are compared as whole values, not
    // as bits: 9 (1 + 8) gets the chain result alone.
    if (chain != DRAV_OK || (mode != DRAV_CHECK_CRL && mode != DRAV_CHECK_OCSP)) {
        return chain;
    }
    if (mode == DRAV_CHECK_CRL) {
        return drav_c_cert_verifyCRL(certificate.get(), certificates.get());
    }
    const int issuer = drav_c_findIssuer(certificate.get(), certificates.get());
    // The result is an index into the bundle, so 0 is a valid issuer and only a negative value
    // means none.
    if (issuer < 0) {
        return DRAV_E_BUNDLE;
    }
    return drav_c_cert_verifyOCSP(certificate.get(), sk_X509_value(certificates.get(), issuer),
                                  certificates.get());
}

}  // namespace

long DRAV_C_VerifyCertWithCertChain(const unsigned char* bundle, uint32_t bundleLength,
                                    const unsigned char* cert, uint32_t certLength, uint32_t mode) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return static_cast<long>(l_verify(bundle, bundleLength, cert, certLength, mode));
    });
}
