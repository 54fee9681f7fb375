#pragma once
// Attribute blobs for the storage tests, built from templates the way the object layer stores
// them, and OpenSSL certificates to put into them.

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "EncTestUtil.h"
#include "p11/object/P11AttrBlob.h"
#include "p11_template.h"

P11Bytes BlobOf(Tmpl t);
// The eight values of an OpenSSL RSA private key added to a template.
Tmpl& AddRsaPrivateValues(Tmpl& t, EVP_PKEY* key);

// A self-signed certificate of the key (DER); keyUsage as OpenSSL's configuration text
// ("digitalSignature", "keyEncipherment,dataEncipherment"), empty for none.
std::vector<uint8_t> SelfSignedCert(EVP_PKEY* key, const std::string& keyUsage);
// Big-endian bytes of one of an OpenSSL RSA key's numbers ("n", "e", "d", "rsa-factor1", ...).
std::vector<uint8_t> RsaNumber(EVP_PKEY* key, const char* name);
