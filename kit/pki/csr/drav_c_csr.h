#pragma once
// PKCS#10 requests (RFC 2986) as the kit makes them: version 0, the subject of a DN text
// (pki/csr/drav_c_dn.h; empty when the text does not parse), the public key, no attributes, and
// the signature algorithm of the key (SM2 with SM3, or sha256WithRSAEncryption, each with a NULL
// parameter). The signature is a placeholder until the signer's value is put in.
//
// A request is made in three steps: genX509req_tbs, drav_c_csr_tbs for the bytes to sign, and
// drav_c_csr_finish with the signature.

#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "base/drav_c_ossl.h"
#include "drav_export.h"

using DravX509Req = DravOssl<X509_REQ, X509_REQ_free>;

// The size of an SM2 public key as the kit passes it: the point 0x04 || X || Y.
constexpr uint32_t DRAV_CSR_SM2_POINT = 65;

// The request for the public key: exactly 65 bytes are an SM2 point, any other length an RSA
// key as a DER SubjectPublicKeyInfo (a key that does not parse leaves the request without key).
// Always 0; *req is the new request (the caller frees it with X509_REQ_free), or null when
// memory is short.
DRAV_EXPORT int genX509req_tbs(const char* dn, const unsigned char* key, uint32_t keyLength,
                               X509_REQ** req);

// The DER to-be-signed part of the request, encoded anew: 0 or DRAV_E_CSR.
uint32_t drav_c_csr_tbs(X509_REQ* req, std::vector<unsigned char>* tbs);

// Puts the signature value in (all its octets, no unused bits) and writes the DER request to
// out by the kit's output rule (null: the size; short: DRAV_E_BUFFER_TOO_SMALL and the size).
// DRAV_E_CSR when the request cannot be encoded.
uint32_t drav_c_csr_finish(X509_REQ* req, const unsigned char* signature, size_t signatureLength,
                           unsigned char* out, uint32_t* outLength);
