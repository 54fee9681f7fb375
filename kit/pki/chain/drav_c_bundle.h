#pragma once
// Certificates and certificate bundles as the checks read them. A bundle is a DER PKCS#7
// signedData of which only the certificates field is used. Both are parsed through the kit's
// cache (base/drav_c_parsed_cache.h): the certificates are shared, used and never modified.

#include <cstdint>

#include "pki/chain/drav_c_pki_owners.h"

// The certificate of a DER encoding; null when it does not parse.
DravX509 drav_c_parseCertificate(const unsigned char* der, uint32_t length);

// The bundle's certificates in its order (each held by the stack); null when the bundle does not
// parse, is not signedData, or holds no certificate.
DravX509Stack drav_c_bundleCertificates(const unsigned char* der, uint32_t length);

// The position of the bundle certificate that issued cert (its subject is cert's issuer),
// searched from the last to the first; -1 when there is none.
int drav_c_findIssuer(X509* cert, STACK_OF(X509) * bundle);
