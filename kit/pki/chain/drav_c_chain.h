#pragma once
// The certificate-authority bundle on the function interface: its certificates as a JSON array,
// and the certificate that issued a given one. Output buffers follow the kit's rule
// (base/drav_c_output.h): a null buffer asks for the size, a short one gets
// DRAV_E_BUFFER_TOO_SMALL with the size written back.

#include <cstdint>

#include "drav_export.h"
#include "pki/chain/drav_chain.h"

// The DER of the bundle certificate whose subject is cert's issuer (the last such one).
// DRAV_E_BUNDLE when there is none or cert or bundle does not parse.
DRAV_EXPORT long drav_c_cert_getIssuerCertFromChainWithCert(
    const unsigned char* cert, uint32_t certLength, const unsigned char* bundle,
    uint32_t bundleLength, unsigned char* issuer, uint32_t* issuerLength);
