#pragma once
// The whole check of a certificate against a certificate-authority bundle: the chain, then by
// the mode its revocation.

#include <cstdint>

#include "pki/revocation/drav_revocation.h"

// Revocation modes: the CRL named in the certificate, the OCSP responder named in it; any other
// value checks the chain only.
constexpr uint32_t DRAV_CHECK_CRL = 1;
constexpr uint32_t DRAV_CHECK_OCSP = 8;
