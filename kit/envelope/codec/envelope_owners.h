#pragma once
// The envelope code's OpenSSL owners (the kit's own, base/drav_c_owners.h, and its envelope
// structure's) and the recipient certificate, parsed once per process.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "base/drav_c_parsed_cache.h"
#include "envelope/codec/sm2_envelope_asn1_def.h"

// Exactly one DER certificate (no bytes after it); null otherwise. Parsed once per process
// (base/drav_c_parsed_cache.h): the object is shared, so callers only read it.
inline DravX509 drav_c_env_certificate(const unsigned char* der, uint32_t length) {
    size_t used = 0;
    DravX509 cert = CDravParsedCache::Process().Certificate(der, length, &used);
    if (cert && used != length) {
        cert.reset();
    }
    return cert;
}
