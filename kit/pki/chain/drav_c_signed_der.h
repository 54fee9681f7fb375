#pragma once
// Signatures over DER structures (certificates, CRLs, OCSP answers) checked with the signer's
// key, by the signer's own key kind: an SM2 key verifies SM2 with SM3 and the default
// distinguishing ID "1234567812345678" (set explicitly, as OpenSSL 3 otherwise uses none); other
// keys verify with the digest of the structure's signature algorithm. The algorithm must belong
// to the key's kind, so a chain may mix RSA and SM2 levels.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>

// True when signature is a valid signature of alg over the tbs bytes with key.
bool drav_c_verifySigned(const X509_ALGOR* alg, const ASN1_STRING* signature,
                         const unsigned char* tbs, size_t tbsLength, EVP_PKEY* key);

// The certificate's and the CRL's own signature with the issuer's key.
bool drav_c_verifyCertificateSignature(X509* subject, EVP_PKEY* issuerKey);
bool drav_c_verifyCrlSignature(X509_CRL* crl, EVP_PKEY* issuerKey);
