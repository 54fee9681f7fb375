#pragma once
// Certificate enrolment on the token through a kit handle (api/drav_c_api.h). Each export follows
// the token-operation pattern of api/drav_c_area.h: -1 for a missing handle or context (except
// where said), else 0, a kit code or the token library's status; the area is closed on every
// path. Outputs follow the kit's rule (base/drav_c_output.h): null buffer = size query, a short
// capacity gets DRAV_E_BUFFER_TOO_SMALL and the needed size.

#include <cstdint>

#include "api/drav_c_api.h"
#include "drav_export.h"

// A PKCS#10 request for the RSA signing key of "RSA1" (generated first, of `bits`, when generate
// is non-zero), signed in the token with SHA-256. DRAV_E_CSR when the request cannot be encoded.
// The request is made before its size is known: a size query (null out) with generate set makes
// the key pair too.
DRAV_EXPORT long DRAV_C_GenRsaPKCS10WithDN(DRAV_HANDLE handle, const char* dn, uint32_t bits,
                                           uint32_t generate, const char* pin, unsigned char* out,
                                           uint32_t* outLength);
// The same for the SM2 signing key of "ECC" (SM3 with Z and the default user ID). A missing
// handle or context: DRAV_E_CSR.
DRAV_EXPORT long DRAV_C_GenSm2PKCS10WithDN(DRAV_HANDLE handle, const char* dn, uint32_t generate,
                                           const char* pin, unsigned char* out,
                                           uint32_t* outLength);

// Stores the RSA signing certificate once a signature of the token over "VELTO" verifies with its
// key (DRAV_E_SIGNATURE_INVALID, nothing stored, when it does not).
DRAV_EXPORT long DRAV_C_SaveRsaSignCert(DRAV_HANDLE handle, const char* pin,
                                        const unsigned char* cert, uint32_t certLength);
DRAV_EXPORT long DRAV_C_SaveSm2SignCert(DRAV_HANDLE handle, const char* pin,
                                        const unsigned char* cert, uint32_t certLength);

// Imports the authority's escrowed RSA encryption key pair into "RSA2" with its certificate. The
// blob is 256 bytes of the symmetric key encrypted to the signing key, then the key pair under
// that symmetric key (`algorithm` 0x101, 0x201 or 0x401) as SKF_ImportRSAKeyPair takes it.
// DRAV_E_NO_RSA_DECRYPT when the token library cannot decrypt with the signing key;
// DRAV_E_INVALID_ARGUMENT for a blob of 256 bytes or less.
DRAV_EXPORT long DRAV_C_SaveRsaEncCertAndKey(DRAV_HANDLE handle, const char* pin,
                                             uint32_t algorithm, const unsigned char* cert,
                                             uint32_t certLength, const unsigned char* blob,
                                             uint32_t blobLength);
// Imports a GM/T 0016 enveloped SM2 key pair (388 bytes) when blob is given, then the encryption
// certificate.
DRAV_EXPORT long DRAV_C_SaveSm2EncCertAndKey(DRAV_HANDLE handle, const char* pin,
                                             const unsigned char* cert, uint32_t certLength,
                                             const unsigned char* blob, uint32_t blobLength);

// The chain file "CertChain" of the RSA and SM2 areas (the names are spelled "Sava").
DRAV_EXPORT long DRAV_C_SavaRsaCertChain(DRAV_HANDLE handle, const char* pin,
                                         const unsigned char* chain, uint32_t length);
DRAV_EXPORT long DRAV_C_SavaSm2CertChain(DRAV_HANDLE handle, const char* pin,
                                         const unsigned char* chain, uint32_t length);

constexpr uint32_t DRAV_ALGORITHM_RSA = 1;

// A certificate read without PIN: algorithm 1 RSA (other SM2), sign flag 2 the signing
// certificate (other the encryption certificate). DRAV_E_NO_CERTIFICATE when there is none.
DRAV_EXPORT long DRAV_C_GetCertificate(DRAV_HANDLE handle, uint32_t algorithm, uint32_t signFlag,
                                       unsigned char* out, uint32_t* outLength);
// The chain file of the RSA area (algorithm 1) or the SM2 area; a missing handle or context:
// DRAV_E_CHAIN_MISSING.
DRAV_EXPORT long DRAV_C_GetCertificateChain(DRAV_HANDLE handle, uint32_t algorithm,
                                            unsigned char* out, uint32_t* outLength);
