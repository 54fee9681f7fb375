#pragma once
// The chain check: OpenSSL builds the chain from the certificate to a self-signed certificate of
// the bundle (all of whose certificates are trusted) and checks its extensions; the kit's own
// step then checks each level's signature with its issuer's key (by that key's kind, so a chain
// may mix RSA and SM2) and its validity dates.

#include <cstdint>

#include "pki/chain/drav_c_pki_owners.h"

// A store that trusts the certificates given and checks chains with the kit's step (without its
// line on standard error, which belongs to the chain check); null when memory is short. OCSP
// responders are checked against it.
DravX509Store drav_c_trustStore(STACK_OF(X509) * trusted);

// The certificate (DER) against the bundle (DER PKCS#7), printing "cert_verify start..." on
// standard error when a chain is built: 0; DRAV_E_CERT_PARSE when the
// certificate does not parse; DRAV_E_BUNDLE when the bundle does not parse or is empty;
// DRAV_E_CERT_TIME when a level is not yet valid or has expired; DRAV_E_CHAIN_VERIFY for any
// other failure (no chain to the bundle, a bad signature, a level that may not issue);
// DRAV_E_MEMORY.
uint32_t drav_c_cert_verifyCert(const unsigned char* cert, uint32_t certLength,
                                const unsigned char* bundle, uint32_t bundleLength);
// The same check in two steps, for callers that go on using the parsed certificates: the
// certificate and the bundle's certificates (DRAV_OK, DRAV_E_CERT_PARSE or DRAV_E_BUNDLE), then
// the chain (DRAV_OK, DRAV_E_CERT_TIME, DRAV_E_CHAIN_VERIFY or DRAV_E_MEMORY).
uint32_t drav_c_chainInputs(const unsigned char* cert, uint32_t certLength,
                            const unsigned char* bundle, uint32_t bundleLength, DravX509* leaf,
                            DravX509Stack* trusted);
uint32_t drav_c_verifyChain(X509* leaf, STACK_OF(X509) * trusted);
