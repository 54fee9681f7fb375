#pragma once
// A trust anchor's own signature, checked once for each parsed certificate rather than on every
// chain check: the bundle's certificates come parsed from the kit's cache
// (base/drav_c_parsed_cache.h) and live there between checks, so the answer is kept with the
// certificate object itself. Only a signature that verified is remembered; a bad one is checked
// again, and fails again, each time.

#include <openssl/x509.h>

// True when the self-issued certificate carries a valid signature by its own key.
bool drav_c_anchorSignatureValid(X509* anchor);
