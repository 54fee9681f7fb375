#pragma once
// The whole check of a certificate against a certificate-authority bundle: the chain, then by
// the mode its revocation.

#include <cstdint>

#include "drav_export.h"

// Revocation modes: the CRL named in the certificate, the OCSP responder named in it; any other
// value checks the chain only.
constexpr uint32_t DRAV_CHECK_CRL = 1;
constexpr uint32_t DRAV_CHECK_OCSP = 8;

// The chain check's result (pki/chain/drav_c_chain_verify.h); when it passes, mode 1 adds the CRL
// check and mode 8 the OCSP check with the certificate's issuer from the bundle (DRAV_E_BUNDLE
// when the bundle lacks it), and the result is theirs (pki/revocation/drav_c_crl.h,
// drav_c_ocsp.h).
DRAV_EXPORT long DRAV_C_VerifyCertWithCertChain(const unsigned char* bundle, uint32_t bundleLength,
                                                const unsigned char* cert, uint32_t certLength,
                                                uint32_t mode);
