// The exported SM4 (GB/T 32907; 16-byte key, IV and blocks) over OpenSSL: ECB
// and CBC over whole blocks, and the same with PKCS#7 padding added before encryption and
// checked and stripped after decryption, in memory and on files.
//
// Codes: 0; 1 null pointer; 2 file; 4 no memory (or a failing cipher); 24 data length (not a
// whole number of blocks, or a padded length beyond 32 bits); 58 bad padding.
#pragma once

#include <cstdint>

#include "drav_export.h"

// Block modes, no padding: the length must be a multiple of 16 (0 writes nothing). The CBC
// forms read the IV and leave it unchanged.
DRAV_EXPORT uint32_t PTX_sm4_encrypt(const uint8_t* in, uint32_t length, const uint8_t* key,
                                     uint8_t* out);
DRAV_EXPORT uint32_t PTX_sm4_decrypt(const uint8_t* in, uint32_t length, const uint8_t* key,
                                     uint8_t* out);
DRAV_EXPORT uint32_t PTX_sm4_cbc_encrypt(const uint8_t* in, uint32_t length, const uint8_t* iv,
                                         const uint8_t* key, uint8_t* out);
DRAV_EXPORT uint32_t PTX_sm4_cbc_decrypt(const uint8_t* in, uint32_t length, const uint8_t* iv,
                                         const uint8_t* key, uint8_t* out);

// (length / 16 + 1) * 16: the ciphertext length of both padded modes; 0 when that does not
// fit 32 bits.
DRAV_EXPORT uint32_t PTX_ComputeSm4EcbCipherLen(uint32_t length);

// The output receives PTX_ComputeSm4EcbCipherLen(length) bytes.
DRAV_EXPORT uint32_t PTX_Sm4EncryptWithAutoPadding(const uint8_t* plaintext, uint32_t length,
                                                   const uint8_t* key, uint8_t* out);
DRAV_EXPORT uint32_t PTX_Sm4CbcEncryptWithAutoPadding(const uint8_t* plaintext, uint32_t length,
                                                      const uint8_t* iv, const uint8_t* key,
                                                      uint8_t* out);
// The plaintext length is always reported on success; a null output asks for it alone, else
// the output must hold the ciphertext length minus 1 bytes. An empty ciphertext has no padding
// (58). On failure neither output nor length is written.
DRAV_EXPORT uint32_t PTX_Sm4DecryptWithAutoRemovePadding(const uint8_t* ciphertext, uint32_t length,
                                                         const uint8_t* key, uint8_t* out,
                                                         uint32_t* plainLen);
DRAV_EXPORT uint32_t PTX_Sm4CbcDecryptWithAutoRemovePadding(const uint8_t* ciphertext,
                                                            uint32_t length, const uint8_t* iv,
                                                            const uint8_t* key, uint8_t* out,
                                                            uint32_t* plainLen);

// The padded ciphertext becomes the whole file (created or overwritten).
DRAV_EXPORT uint32_t PTX_CreateSm4EncryptFileWithAutoPadding(const uint8_t* plaintext,
                                                             uint32_t length, const uint8_t* key,
                                                             const char* path);
DRAV_EXPORT uint32_t PTX_CreateSm4CbcEncryptFileWithAutoPadding(const uint8_t* plaintext,
                                                                uint32_t length, const uint8_t* iv,
                                                                const uint8_t* key,
                                                                const char* path);
// Decrypts a whole file; 2 also for a file above 256 MiB.
DRAV_EXPORT uint32_t PTX_Sm4DecryptFileWithAutoRemovePadding(const char* path, const uint8_t* key,
                                                             uint8_t* out, uint32_t* plainLen);
DRAV_EXPORT uint32_t PTX_Sm4CbcDecryptFileWithAutoRemovePadding(const char* path, const uint8_t* iv,
                                                                const uint8_t* key, uint8_t* out,
                                                                uint32_t* plainLen);
