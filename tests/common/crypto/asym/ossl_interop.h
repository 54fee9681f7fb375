#pragma once
// OpenSSL counterparts of our keys and signatures, for the interoperability tests.

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/asym/KvAsymKey.h"

using Bytes = std::vector<uint8_t>;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// OpenSSL key from our record (private when the record has d), and back.
Pkey ToOssl(const BlkAsymKeyTag& key);
BlkAsymKeyTag FromOssl(EVP_PKEY* pkey, uint32_t alg);
// A fresh OpenSSL key: RSA of `bits`, or on the curve of our algorithm id.
Pkey OsslGenerate(uint32_t alg, int bits);
// A fresh SM2 key pair of ours.
BlkAsymKeyTag OurSm2Key();

// Digest signatures (md null for SM2, which hashes Z with the default ID).
Bytes OsslSign(EVP_PKEY* key, const EVP_MD* md, const Bytes& msg);
bool OsslVerify(EVP_PKEY* key, const EVP_MD* md, const Bytes& msg, const Bytes& sig);
// r || s to a DER ECDSA-Sig-Value and back (each half `len` bytes).
Bytes RawToDerSig(const Bytes& raw);
Bytes DerToRawSig(const Bytes& der, uint32_t len);

// Public-key encryption (RSA PKCS#1 v1.5 or SM2 with OpenSSL's DER ciphertext).
Bytes OsslEncrypt(EVP_PKEY* key, const Bytes& plain);
bool OsslDecrypt(EVP_PKEY* key, const Bytes& cipher, Bytes* plain);
// OpenSSL's SM2 ciphertext SEQUENCE {x, y, C3, C2} to C1 || C3 || C2 and back.
Bytes Sm2DerToRaw(const Bytes& der);
Bytes Sm2RawToDer(const Bytes& raw);
// C1 || C2 || C3 reordered to C1 || C3 || C2.
Bytes Sm2C123ToC132(const Bytes& c123);
