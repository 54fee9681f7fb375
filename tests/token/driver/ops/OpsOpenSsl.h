#pragma once
// OpenSSL's side of the operation tests: public keys from the token's records, and what
// OpenSSL computes with them.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/asym/KvAsymKey.h"

namespace KvOpsTest {

using Bytes = std::vector<uint8_t>;
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PKey RsaPublic(const BlkAsymKeyTag& key);
PKey Sm2Public(const BlkAsymKeyTag& key);
// r || s as a DER ECDSA-Sig-Value.
Bytes SigDer(const uint8_t* rs);
// PKCS#1 v1.5 encryption to an RSA key.
Bytes RsaEncrypt(const BlkAsymKeyTag& key, const Bytes& plain);
// A cipher run in one go (padding on or off).
Bytes Cipher(const EVP_CIPHER* cipher, bool encrypt, bool padding, const Bytes& key,
             const Bytes& iv, const Bytes& data);

}  // namespace KvOpsTest
