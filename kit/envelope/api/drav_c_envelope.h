#pragma once
// The kit's envelope, public-key and symmetric-cipher exports.
//
// Envelopes: a fresh 16-byte key encrypts the data, and the key is encrypted to the recipient.
// The standard forms (PKCS#7 envelopedData for an RSA recipient, the GM/T 0010 SM2_Envelope for
// an SM2 one) always use SM4-ECB with PKCS#5 padding for the content; the vendor RSA envelope is
// 256 bytes of RSA-2048 PKCS#1 v1.5 ciphertext of the key followed by the data encrypted with an
// algorithm both sides agree on outside the envelope.
//
// Symmetric algorithms: DRAV_SYM_QRTN (6, the kit's message cipher, 16-byte key) and
// DRAV_SYM_SM4_ECB (1025, with PKCS#5 padding) run in software; any other GM/T 0006 identifier
// only in a token.
//
// Every output follows the kit's rule (base/drav_c_output.h): a null buffer asks for the size,
// a short capacity gets DRAV_E_BUFFER_TOO_SMALL with the size, and nothing of a plaintext is
// written until it is whole and its padding checked. Token exports follow the token-operation
// pattern (api/drav_c_area.h): -1 for a missing handle or context, the area closed on every
// path.

#include <cstdint>

#include "api/drav_c_api.h"
#include "drav_export.h"

constexpr uint32_t DRAV_SYM_QRTN = 6;
constexpr uint32_t DRAV_SYM_SM4_ECB = 1025;
// The length of the encrypted key that starts a vendor RSA envelope.
constexpr uint32_t DRAV_VELTO_KEY_BLOCK = 256;

// An envelope of data for the certificate's key (RSA: PKCS#7; SM2 on the SM2 curve:
// SM2_Envelope). The third argument is not used. DRAV_E_PUBLIC_KEY_OP when the certificate does
// not parse or holds another key.
DRAV_EXPORT long DRAV_C_EncodeEnveloperWithCert(const unsigned char* cert, uint32_t certLength,
                                                uint32_t reserved, const unsigned char* data,
                                                uint32_t dataLength, unsigned char* out,
                                                uint32_t* outLength);

// Opens either standard form with the token's key: PKCS#7 in the RSA area (usage 1 when keyFlag
// is non-zero, else 2; the key decrypted by the token with the flag's key, the content in
// software), SM2_Envelope in the SM2 encryption area (the key imported into the token as its
// session key, the content decrypted by the token). The PIN is verified in the area first.
DRAV_EXPORT long DRAV_C_DecodeEnveloper(DRAV_HANDLE handle, const char* pin,
                                        const unsigned char* envelope, uint32_t length,
                                        uint32_t keyFlag, unsigned char* out, uint32_t* outLength);

// The vendor RSA envelope for a DER certificate of an RSA-2048 key (another key size:
// DRAV_E_PUBLIC_KEY_OP): the key from the token's random generator (from OpenSSL without a
// handle), the data encrypted by DRAV_C_DoSymEncryptWithCryptoDevice.
DRAV_EXPORT long DRAV_C_EncodeRsaVeltoEnveloperWithCryptoDevice(
    DRAV_HANDLE handle, const unsigned char* cert, uint32_t certLength, uint32_t algorithm,
    const unsigned char* data, uint32_t dataLength, unsigned char* out, uint32_t* outLength);
// The same in software for a DER certificate or a PEM RSA public key; algorithms 6 and 1025.
DRAV_EXPORT long DRAV_C_EncodeRsaVeltoEnveloper(const unsigned char* recipient,
                                                uint32_t recipientLength, uint32_t algorithm,
                                                const unsigned char* data, uint32_t dataLength,
                                                unsigned char* out, uint32_t* outLength);
// Opens a vendor RSA envelope with the signing key of the RSA area (usage 1, PIN verified). The
// library must offer SKF_RSADecrypt or remove the RSA padding itself (its traits,
// cfg/drav_c_skf_traits.h), else -1. An envelope of 256 bytes or fewer: DRAV_E_INVALID_ARGUMENT.
DRAV_EXPORT long DRAV_C_DecodeRsaVeltoEnveloperWithCryptoDevice(DRAV_HANDLE handle, const char* pin,
                                                                uint32_t algorithm,
                                                                const unsigned char* envelope,
                                                                uint32_t length, unsigned char* out,
                                                                uint32_t* outLength);
// The same with a PEM PKCS#8 RSA key encrypted under password (software algorithms only).
DRAV_EXPORT long DRAV_C_DecodeRsaVeltoEnveloper(const unsigned char* pem, uint32_t pemLength,
                                                const char* password, uint32_t algorithm,
                                                const unsigned char* envelope, uint32_t length,
                                                unsigned char* out, uint32_t* outLength);

// RSA PKCS#1 v1.5 encryption with the certificate's key (the output is the modulus size): 0,
// DRAV_E_BUFFER_TOO_SMALL by the output rule, or -1 for any other failure.
DRAV_EXPORT long DRAV_C_DoRsaAsmEncrypteWithCert(const unsigned char* cert, uint32_t certLength,
                                                 const unsigned char* data, uint32_t length,
                                                 unsigned char* out, uint32_t* outLength);
// RSA decryption in the token (area usage 2, PIN verified; keyFlag 1 the signing key, 2 the
// encryption key), the PKCS#1 v1.5 padding removed.
DRAV_EXPORT long DRAV_C_DoRsaAsymDecrypte(DRAV_HANDLE handle, const char* pin,
                                          const unsigned char* cipher, uint32_t length,
                                          uint32_t keyFlag, unsigned char* out,
                                          uint32_t* outLength);
// SM2 decryption of a GM/T 0016 ECCCIPHERBLOB in the token (area usage 3, PIN verified) with the
// container's key of keyFlag (1 signing, 2 exchange). The token checks the blob's C3.
DRAV_EXPORT long DRAV_C_DoSM2DecryptWithCryptoDevice(DRAV_HANDLE handle, const char* pin,
                                                     uint32_t keyFlag, const unsigned char* blob,
                                                     uint32_t length, unsigned char* out,
                                                     uint32_t* outLength);

// Software ciphers by algorithm: 6 QRTN (16-byte key; DRAV_E_CRYPTO when it fails), 1025
// SM4-ECB with PKCS#5 padding; any other algorithm DRAV_E_NOT_SUPPORTED.
DRAV_EXPORT long DRAV_C_DoSymEncryptWithAlgID(uint32_t algorithm, const unsigned char* data,
                                              uint32_t length, const unsigned char* key,
                                              uint32_t keyLength, unsigned char* out,
                                              uint32_t* outLength);
DRAV_EXPORT long DRAV_C_DoSymDecryptWithAlgID(uint32_t algorithm, const unsigned char* data,
                                              uint32_t length, const unsigned char* key,
                                              uint32_t keyLength, unsigned char* out,
                                              uint32_t* outLength);
// The software cipher first; only an algorithm it does not run goes to the token of the handle
// (the key set as the session key, PKCS#5 padding to 16-byte blocks), without opening an area
// or asking a PIN. Without a handle such an algorithm is DRAV_E_NOT_SUPPORTED.
DRAV_EXPORT long DRAV_C_DoSymEncryptWithCryptoDevice(DRAV_HANDLE handle, uint32_t algorithm,
                                                     const unsigned char* data, uint32_t length,
                                                     const unsigned char* key, uint32_t keyLength,
                                                     unsigned char* out, uint32_t* outLength);
DRAV_EXPORT long DRAV_C_DoSymDecryptWithCryptoDevice(DRAV_HANDLE handle, uint32_t algorithm,
                                                     const unsigned char* data, uint32_t length,
                                                     const unsigned char* key, uint32_t keyLength,
                                                     unsigned char* out, uint32_t* outLength);
// The same, the token's output left with its padding (the software path still removes it).
DRAV_EXPORT long DRAV_C_DoSymDecryptWithCryptoDeviceNoPadding(
    DRAV_HANDLE handle, uint32_t algorithm, const unsigned char* data, uint32_t length,
    const unsigned char* key, uint32_t keyLength, unsigned char* out, uint32_t* outLength);
