#pragma once
// Owning pointers for the OpenSSL objects of the envelope code.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

#include "base/drav_c_parsed_cache.h"
#include "envelope/codec/sm2_envelope_asn1_def.h"

struct DravEnvFree {
    void operator()(PKCS7* p7) const { PKCS7_free(p7); }
    void operator()(PKCS7_RECIP_INFO* ri) const { PKCS7_RECIP_INFO_free(ri); }
    void operator()(SM2_Envelope* envelope) const { SM2_Envelope_free(envelope); }
    void operator()(SM2_Envelope_Item* item) const { SM2_Envelope_Item_free(item); }
    void operator()(X509* cert) const { X509_free(cert); }
    void operator()(X509_ALGOR* algorithm) const { X509_ALGOR_free(algorithm); }
    void operator()(ASN1_OBJECT* object) const { ASN1_OBJECT_free(object); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
    void operator()(unsigned char* der) const { OPENSSL_free(der); }
};
template <typename T>
using DravEnvPtr = std::unique_ptr<T, DravEnvFree>;

// Exactly one DER certificate (no bytes after it); null otherwise. Parsed once per process
// (base/drav_c_parsed_cache.h): the object is shared, so callers only read it.
inline DravEnvPtr<X509> drav_c_env_certificate(const unsigned char* der, uint32_t length) {
    size_t used = 0;
    DravX509 shared = CDravParsedCache::Process().Certificate(der, length, &used);
    DravEnvPtr<X509> cert(shared.release());
    if (cert && used != length) {
        cert.reset();
    }
    return cert;
}
