#pragma once
// A certificate's CRL: downloaded from the first distribution point that names an "http://"
// address and yields one, and checked against the certificate-authority bundle.

#include <cstdint>
#include <string>

#include "pki/chain/drav_c_pki_owners.h"
#include "pki/revocation/drav_revocation.h"

enum class DravCrlFetch {
    kObtained,
    kNoPoint,       // no distribution point names an "http://" address
    kUnobtainable,  // none of those that do gave a CRL
};

// The DER of the certificate's CRL as downloaded, and the CRL it holds.
DravCrlFetch drav_c_downloadCrl(X509* cert, std::string* der, DravX509Crl* crl);

// The certificate's revocation by its CRL: 0 when no distribution point names an "http://"
// address, or when the CRL does not list the certificate; DRAV_E_REVOKED when it does;
// DRAV_E_CRL when no CRL is obtained, or the CRL is not the certificate issuer's (by name, and
// by a signature that the issuer's key in the bundle verifies), or is not current. A CRL that
// passed is kept until its nextUpdate (pki/revocation/drav_c_crl_cache.h) and used again
// without a download.
uint32_t drav_c_cert_verifyCRL(X509* cert, STACK_OF(X509) * bundle);
