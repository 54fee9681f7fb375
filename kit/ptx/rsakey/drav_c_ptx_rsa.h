// The collaborative API's software RSA key: the same record-and-PIN model as the collaborative
// key, for an RSA key made and used locally (the signing server is not involved). The record is
// RSAParm { { SM4 }, the DER RSAPrivateKey encrypted with padding under the PIN key of the PIN
// and the context's device number }; DRAV_C_PTX_VerifyUserPin loads its key into the context.
// Results are the kit's: 0, -1 (all bits set) for a context without a loaded RSA key, a kit
// code 0x8208xxxx or the software key's codes.
#pragma once

#include <cstdint>

#include "drav_export.h"

struct DRAV_PTX_CTX;

// A new key pair of modulusBits bits and its record under the PIN into recordOut (DRAV_E_MEMORY
// when it does not fit *recordLen). With containerIdOut and a *containerIdLen of at least 65, the
// 64 upper-case hexadecimal characters of SM3(DER private key) and a NUL go there and
// *containerIdLen becomes 64; otherwise the container ID is skipped.
DRAV_EXPORT long DRAV_C_PTX_RSACreateKeyPair(DRAV_PTX_CTX* context, const char* pin,
                                             uint32_t pinLen, uint32_t modulusBits,
                                             uint8_t* recordOut, uint32_t* recordLen,
                                             char* containerIdOut, uint32_t* containerIdLen);

// The PKCS#1 v1.5 signature of data with the loaded key, its digest by the kit's code in the low
// 16 bits of hashAlgorithm, into signatureOut (*signatureLen its capacity, then its length).
DRAV_EXPORT long DRAV_C_PTX_RSADoSignature(DRAV_PTX_CTX* context, uint32_t hashAlgorithm,
                                           const uint8_t* data, uint32_t dataLen,
                                           uint8_t* signatureOut, uint32_t* signatureLen);

// The DER PKCS#10 request (sha256WithRSAEncryption) of the loaded key for the NUL-terminated
// subject DN text into csrOut (*csrLen its capacity: DRAV_E_BUFFER_TOO_SMALL when short).
// algorithm and subjectDnLen are not used.
DRAV_EXPORT long DRAV_C_PTX_RSAGenCSR(DRAV_PTX_CTX* context, uint32_t algorithm,
                                      const char* subjectDn, uint32_t subjectDnLen, uint8_t* csrOut,
                                      uint32_t* csrLen);
