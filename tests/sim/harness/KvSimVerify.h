#pragma once
// OpenSSL's own verification of the signatures a simulated card makes, for the tests: PKCS#1
// v1.5 with SHA-256 over a message, and SM2 (r then s, 32 bytes each) with SM3 and an identity;
// and of the certificates the provisioning's test CAs issue.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "KvSimWire.h"

namespace KvSim {

bool RsaVerifies(EVP_PKEY* key, const Bytes& message, const Bytes& sig);
bool Sm2Verifies(EVP_PKEY* key, const Bytes& id, const Bytes& message, const Bytes& rs);
// Whether the CA's key signed the certificate (an SM2 CA with the default identity).
bool CertIssuedBy(X509* cert, X509* ca);

}  // namespace KvSim
