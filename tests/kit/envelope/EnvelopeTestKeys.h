#pragma once
// Keys and certificates the envelope tests make with OpenSSL, and OpenSSL's own openings.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KitTestCa.h"

namespace EnvTest {

using Bytes = std::vector<unsigned char>;

using KitTest::Pkey;

Pkey NewRsaKey(int bits);
Pkey NewSm2Key();
// A DER certificate of subject's public key, signed by signer (SM3 for SM2 signers, SHA-256
// otherwise), with the given serial number.
Bytes Certificate(EVP_PKEY* subject, EVP_PKEY* signer, long serial = 7);
// The PEM PKCS#8 of key encrypted under password (AES-256-CBC), and the PEM public key.
std::string EncryptedPkcs8(EVP_PKEY* key, const char* password);
std::string PublicPem(EVP_PKEY* key);

// OpenSSL's decryptions: RSA PKCS#1 v1.5, SM2 of a DER ciphertext, SM4-ECB with PKCS#5 padding
// (empty on failure).
Bytes RsaDecrypt(EVP_PKEY* key, const Bytes& cipher);
Bytes Sm2Decrypt(EVP_PKEY* key, const Bytes& der);
Bytes Sm4EcbDecrypt(const Bytes& key, const Bytes& cipher);
Bytes Sm4EcbEncrypt(const Bytes& key, const Bytes& plain);
Bytes Sm2Encrypt(EVP_PKEY* key, const Bytes& plain);

// An SM2 envelope as OpenSSL takes it apart: the first recipient's encrypted key and the
// encrypted content, read by the ASN.1 parser from the PKCS#7 types after the identifier.
struct Sm2EnvelopeParts {
    std::string id;
    Bytes encryptedKey;
    Bytes content;
    std::string keyAlgorithm;
    std::string contentAlgorithm;
};
bool ParseSm2Envelope(const Bytes& der, Sm2EnvelopeParts* parts);

Bytes BytesOf(const std::string& text);

// An export that follows the kit's output rule: the size query, then the call into a buffer of
// that size; the result of the call that failed or of the second.
template <typename Call>
long Fetch(Bytes* out, Call call) {
    uint32_t length = 0;
    long rc = call(nullptr, &length);
    if (rc != 0) {
        return rc;
    }
    out->assign(length, 0);
    rc = call(out->data(), &length);
    out->resize(rc == 0 ? length : 0);
    return rc;
}

// The kit's standard envelope of data for the certificate (DRAV_C_EncodeEnveloperWithCert).
Bytes KitEnvelope(const Bytes& cert, const Bytes& data);
// OpenSSL's PKCS#7 envelope of data for the certificate, content under SM4-ECB, in DER.
Bytes OpenSslPkcs7Envelope(const Bytes& certDer, const Bytes& data);

}  // namespace EnvTest
