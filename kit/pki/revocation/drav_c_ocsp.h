#pragma once
// A certificate's status from the OCSP responder named in its authority information access:
// one unsigned request without nonce for the certificate's SHA-1 ID, POSTed over plain HTTP.

#include <cstdint>

#include "pki/chain/drav_c_pki_owners.h"
#include "pki/revocation/drav_revocation.h"

// The status of cert, issued by issuer, checked against the bundle: 0 good; DRAV_E_REVOKED;
// DRAV_E_OCSP_UNKNOWN; DRAV_E_OCSP_STATUS for any other status; DRAV_E_OCSP_UNREACHABLE when the
// certificate names no responder or it cannot be reached; DRAV_E_OCSP_REQUEST when the request
// is not answered or the answer is not a basic response; DRAV_E_OCSP_RESPONSE when the responder
// reports an error, the answer is not signed by the issuer or a responder it authorised (its
// chain checked against the bundle), is not current, or lacks the certificate.
uint32_t drav_c_cert_verifyOCSP(X509* cert, X509* issuer, STACK_OF(X509) * bundle);
