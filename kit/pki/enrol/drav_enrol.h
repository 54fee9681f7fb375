#pragma once
// Certificate enrolment on the token through a handle: requests, certificates, the escrowed
// encryption keys and the certificate chains of the RSA and SM2 areas. Part of <kvvelto/drav.h>.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// A PKCS#10 request for the RSA signing key of "RSA1" (generated first, of `bits`, when generate
// is non-zero), signed in the token with SHA-256. 0x82080042 when the request cannot be encoded.
// The request is made before its size is known: a size query (null out) with generate set makes
// the key pair too.
DRAV_API long DRAV_C_GenRsaPKCS10WithDN(DRAV_HANDLE handle, const char* dn, uint32_t bits,
                                        uint32_t generate, const char* pin, unsigned char* out,
                                        uint32_t* outLength);

// The same for the SM2 signing key of "ECC" (SM3 with Z and the default user ID). A missing
// handle or context: 0x82080042.
DRAV_API long DRAV_C_GenSm2PKCS10WithDN(DRAV_HANDLE handle, const char* dn, uint32_t generate,
                                        const char* pin, unsigned char* out, uint32_t* outLength);

// Stores the RSA signing certificate once a signature of the token over "VELTO" verifies with its
// key (0x8208000D, nothing stored, when it does not).
DRAV_API long DRAV_C_SaveRsaSignCert(DRAV_HANDLE handle, const char* pin, const unsigned char* cert,
                                     uint32_t certLength);
DRAV_API long DRAV_C_SaveSm2SignCert(DRAV_HANDLE handle, const char* pin, const unsigned char* cert,
                                     uint32_t certLength);

// Imports the authority's escrowed RSA encryption key pair into "RSA2" with its certificate. The
// blob is 256 bytes of the symmetric key encrypted to the signing key, then the key pair under
// that symmetric key (`algorithm` 0x101, 0x201 or 0x401) as SKF_ImportRSAKeyPair takes it.
// 0x820800FF when the token library cannot decrypt with the signing key;
// 0x8208005B for a blob of 256 bytes or less.
DRAV_API long DRAV_C_SaveRsaEncCertAndKey(DRAV_HANDLE handle, const char* pin, uint32_t algorithm,
                                          const unsigned char* cert, uint32_t certLength,
                                          const unsigned char* blob, uint32_t blobLength);

// Imports a GM/T 0016 enveloped SM2 key pair (388 bytes) when blob is given, then the encryption
// certificate.
DRAV_API long DRAV_C_SaveSm2EncCertAndKey(DRAV_HANDLE handle, const char* pin,
                                          const unsigned char* cert, uint32_t certLength,
                                          const unsigned char* blob, uint32_t blobLength);

// The chain file "CertChain" of the RSA and SM2 areas (the names are spelled "Sava").
DRAV_API long DRAV_C_SavaRsaCertChain(DRAV_HANDLE handle, const char* pin,
                                      const unsigned char* chain, uint32_t length);
DRAV_API long DRAV_C_SavaSm2CertChain(DRAV_HANDLE handle, const char* pin,
                                      const unsigned char* chain, uint32_t length);

// A certificate read without PIN: algorithm 1 RSA (other SM2), sign flag 2 the signing
// certificate (other the encryption certificate). 0x82080006 when there is none.
DRAV_API long DRAV_C_GetCertificate(DRAV_HANDLE handle, uint32_t algorithm, uint32_t signFlag,
                                    unsigned char* out, uint32_t* outLength);

// The chain file of the RSA area (algorithm 1) or the SM2 area; a missing handle or context:
// 0x82080013.
DRAV_API long DRAV_C_GetCertificateChain(DRAV_HANDLE handle, uint32_t algorithm, unsigned char* out,
                                         uint32_t* outLength);

#ifdef __cplusplus
}
#endif
