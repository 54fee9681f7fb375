#pragma once
// A certificate checked against a certificate-authority bundle and, by the mode, its CRL or OCSP
// responder; and the raw CRL and OCSP downloads (plain HTTP). Part of <kvvelto/drav.h>.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The chain check's result (README "The chain check"); when it passes, mode 1 adds the check by
// the certificate's CRL and mode 8 by its OCSP responder, with the certificate's issuer from the
// bundle (0x82080014 when the bundle lacks it), and the result is theirs: 0x82080016 revoked,
// 0x82080017 no current CRL of the issuer, 0x82080018, 0x8208001A, 0x8208001B, 0x8208001E and
// 0x8208003B for OCSP (docs/kit-codes.md).
DRAV_API long DRAV_C_VerifyCertWithCertChain(const unsigned char* bundle, uint32_t bundleLength,
                                             const unsigned char* cert, uint32_t certLength,
                                             uint32_t mode);

// Downloads the certificate's CRL and writes its DER by the kit's output rule. 0x82080017 when
// the certificate does not parse, names no "http://" distribution point, or no CRL is obtained.
DRAV_API long DRAV_C_GetCRL(const unsigned char* cert, uint32_t certLength, unsigned char* crl,
                            uint32_t* crlLength);

// The responder's DER OCSPResponse for the certificate as received (any status), by the kit's
// output rule. 0x8208001B when certificate or issuer is missing or does not parse, or
// the certificate names no usable "http://" responder; 0x82080018 when the responder
// cannot be reached or does not answer.
DRAV_API long DRAV_C_GetOCSP(const unsigned char* cert, uint32_t certLength,
                             const unsigned char* issuer, uint32_t issuerLength,
                             unsigned char* response, uint32_t* responseLength);

#ifdef __cplusplus
}
#endif
