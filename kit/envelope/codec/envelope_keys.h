#pragma once
// The public-key halves of the envelopes in software: the recipient's key taken from a DER
// certificate (or a PEM public key), RSA PKCS#1 v1.5 and SM2 (DER SM2_Ciphertext_Structure)
// encryption to it, and RSA decryption with a password-protected PEM PKCS#8 key. Every failure,
// a certificate or key that does not parse included, is DRAV_E_PUBLIC_KEY_OP.

#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "base/drav_c_wiped.h"

// The envelope kind of a parsed certificate's key: DRAV_ENVELOPE_RSA or DRAV_ENVELOPE_SM2 (an EC
// key on the SM2 curve); DRAV_E_PUBLIC_KEY_OP for another key or a null certificate.
uint32_t drav_c_env_certKind(const X509* cert, uint32_t* kind);

// Encryption with the key of a parsed certificate (RSA or on the SM2 curve, as named); throws
// std::bad_alloc.
uint32_t drav_c_env_rsaEncrypt(const X509* cert, const unsigned char* data, uint32_t length,
                               std::vector<unsigned char>& out);
uint32_t drav_c_env_sm2Encrypt(const X509* cert, const unsigned char* data, uint32_t length,
                               std::vector<unsigned char>& out);
// The same with a DER certificate.
uint32_t drav_c_env_rsaEncryptWithCert(const unsigned char* cert, uint32_t certLength,
                                       const unsigned char* data, uint32_t length,
                                       std::vector<unsigned char>& out);
// RSA encryption with a DER certificate or, when the bytes are not one, a PEM public key
// (SubjectPublicKeyInfo or PKCS#1).
uint32_t drav_c_env_rsaEncryptWithCertOrPem(const unsigned char* recipient, uint32_t length,
                                            const unsigned char* data, uint32_t dataLength,
                                            std::vector<unsigned char>& out);

// RSA PKCS#1 v1.5 decryption with a PEM PKCS#8 key encrypted under password (kept decrypted in
// the process's cache, base/drav_c_parsed_cache.h); the plaintext in out. A wrong password or
// padding is DRAV_E_PUBLIC_KEY_OP like every other failure.
uint32_t drav_c_env_rsaDecryptWithPkcs8(const unsigned char* pem, uint32_t pemLength,
                                        const char* password, const unsigned char* cipher,
                                        uint32_t cipherLength, CDravWiped& out);
