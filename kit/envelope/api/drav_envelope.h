#pragma once
// Envelopes, public-key encryption and symmetric ciphers. Algorithms 6 (the kit's message
// cipher QRTN, 16-byte key) and 1025 (SM4-ECB with PKCS#5 padding) run in software; any other
// GM/T 0006 identifier only in a token. Nothing of a plaintext is written until it is whole and
// its padding checked. Part of <kvvelto/drav.h>.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// An envelope of data for the certificate's key (RSA: PKCS#7; SM2 on the SM2 curve:
// SM2_Envelope). The third argument is not used. 0x8208002D when the certificate does
// not parse or holds another key.
DRAV_API long DRAV_C_EncodeEnveloperWithCert(const unsigned char* cert, uint32_t certLength,
                                             uint32_t reserved, const unsigned char* data,
                                             uint32_t dataLength, unsigned char* out,
                                             uint32_t* outLength);

// Opens either standard form with the token's key: PKCS#7 in the RSA area (usage 1 when keyFlag
// is non-zero, else 2; the key decrypted by the token with the flag's key, the content in
// software), SM2_Envelope in the SM2 encryption area (the key imported into the token as its
// session key, the content decrypted by the token). The PIN is verified in the area first.
DRAV_API long DRAV_C_DecodeEnveloper(DRAV_HANDLE handle, const char* pin,
                                     const unsigned char* envelope, uint32_t length,
                                     uint32_t keyFlag, unsigned char* out, uint32_t* outLength);

// The vendor RSA envelope for a DER certificate of an RSA-2048 key (another key size:
// 0x8208002D): the key from the token's random generator (from OpenSSL without a
// handle), the data encrypted by DRAV_C_DoSymEncryptWithCryptoDevice.
DRAV_API long DRAV_C_EncodeRsaVeltoEnveloperWithCryptoDevice(
    DRAV_HANDLE handle, const unsigned char* cert, uint32_t certLength, uint32_t algorithm,
    const unsigned char* data, uint32_t dataLength, unsigned char* out, uint32_t* outLength);

// The same in software for a DER certificate or a PEM RSA public key; algorithms 6 and 1025.
DRAV_API long DRAV_C_EncodeRsaVeltoEnveloper(const unsigned char* recipient,
                                             uint32_t recipientLength, uint32_t algorithm,
                                             const unsigned char* data, uint32_t dataLength,
                                             unsigned char* out, uint32_t* outLength);

// Opens a vendor RSA envelope with the signing key of the RSA area (usage 1, PIN verified). The
// library must offer SKF_RSADecrypt or remove the RSA padding itself (a configuration record of
// type 10), else -1. An envelope of 256 bytes or fewer: 0x8208005B.
DRAV_API long DRAV_C_DecodeRsaVeltoEnveloperWithCryptoDevice(DRAV_HANDLE handle, const char* pin,
                                                             uint32_t algorithm,
                                                             const unsigned char* envelope,
                                                             uint32_t length, unsigned char* out,
                                                             uint32_t* outLength);

// The same with a PEM PKCS#8 RSA key encrypted under password (software algorithms only).
DRAV_API long DRAV_C_DecodeRsaVeltoEnveloper(const unsigned char* pem, uint32_t pemLength,
                                             const char* password, uint32_t algorithm,
                                             const unsigned char* envelope, uint32_t length,
                                             unsigned char* out, uint32_t* outLength);

// RSA PKCS#1 v1.5 encryption with the certificate's key (the output is the modulus size): 0,
// 0x82080009 by the output rule, or -1 for any other failure.
DRAV_API long DRAV_C_DoRsaAsmEncrypteWithCert(const unsigned char* cert, uint32_t certLength,
                                              const unsigned char* data, uint32_t length,
                                              unsigned char* out, uint32_t* outLength);

// RSA decryption in the token (area usage 2, PIN verified; keyFlag 1 the signing key, 2 the
// encryption key), the PKCS#1 v1.5 padding removed.
DRAV_API long DRAV_C_DoRsaAsymDecrypte(DRAV_HANDLE handle, const char* pin,
                                       const unsigned char* cipher, uint32_t length,
                                       uint32_t keyFlag, unsigned char* out, uint32_t* outLength);

// SM2 decryption of a GM/T 0016 ECCCIPHERBLOB in the token (area usage 3, PIN verified) with the
// container's key of keyFlag (1 signing, 2 exchange). The token checks the blob's C3.
DRAV_API long DRAV_C_DoSM2DecryptWithCryptoDevice(DRAV_HANDLE handle, const char* pin,
                                                  uint32_t keyFlag, const unsigned char* blob,
                                                  uint32_t length, unsigned char* out,
                                                  uint32_t* outLength);

// Software ciphers by algorithm: 6 QRTN (16-byte key; 0x8208001F when it fails), 1025
// SM4-ECB with PKCS#5 padding; any other algorithm 0x8208005A.
DRAV_API long DRAV_C_DoSymEncryptWithAlgID(uint32_t algorithm, const unsigned char* data,
                                           uint32_t length, const unsigned char* key,
                                           uint32_t keyLength, unsigned char* out,
                                           uint32_t* outLength);
DRAV_API long DRAV_C_DoSymDecryptWithAlgID(uint32_t algorithm, const unsigned char* data,
                                           uint32_t length, const unsigned char* key,
                                           uint32_t keyLength, unsigned char* out,
                                           uint32_t* outLength);

// The software cipher first; only an algorithm it does not run goes to the token of the handle
// (the key set as the session key, PKCS#5 padding to 16-byte blocks), without opening an area
// or asking a PIN. Without a handle such an algorithm is 0x8208005A.
DRAV_API long DRAV_C_DoSymEncryptWithCryptoDevice(DRAV_HANDLE handle, uint32_t algorithm,
                                                  const unsigned char* data, uint32_t length,
                                                  const unsigned char* key, uint32_t keyLength,
                                                  unsigned char* out, uint32_t* outLength);
DRAV_API long DRAV_C_DoSymDecryptWithCryptoDevice(DRAV_HANDLE handle, uint32_t algorithm,
                                                  const unsigned char* data, uint32_t length,
                                                  const unsigned char* key, uint32_t keyLength,
                                                  unsigned char* out, uint32_t* outLength);

// The same, the token's output left with its padding (the software path still removes it).
DRAV_API long DRAV_C_DoSymDecryptWithCryptoDeviceNoPadding(
    DRAV_HANDLE handle, uint32_t algorithm, const unsigned char* data, uint32_t length,
    const unsigned char* key, uint32_t keyLength, unsigned char* out, uint32_t* outLength);

#ifdef __cplusplus
}
#endif
