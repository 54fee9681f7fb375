#pragma once
// Signatures with the key in the token, and RSA PKCS#7 (RFC 2315) signedData assembled around
// signatures made elsewhere. RSA signatures are the token's PKCS#1 v1.5 bytes, SM2 signatures a
// DER ECDSA-Sig-Value. The signing functions sign before they know the size, so a size query
// costs a token signature. Part of <kvvelto/drav.h>.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The signature of the data with the token's key: RSA with the RSA signing area's key over the
// data's digest by the hash code (its low 16 bits), SM2 with the SM2 signing area's key over
// SM3(Z || data) with the default user ID. The user PIN is verified in the area first.
DRAV_API long DRAV_C_DoRsaSign(DRAV_HANDLE handle, const char* pin, const unsigned char* data,
                               uint32_t length, unsigned char* signature, uint32_t* signatureLength,
                               uint32_t hashCode);

// A null handle gives 0x8208005B, a handle without context
// 0x82080000.
DRAV_API long DRAV_C_DoSm2Sign(DRAV_HANDLE handle, const char* pin, const unsigned char* data,
                               uint32_t length, unsigned char* signature,
                               uint32_t* signatureLength);

// The DER signed attributes for a signature made elsewhere: contentType (data), signingTime and
// messageDigest; the ESSV2 form has contentType 1.2.840.113549.1.7.5 and the
// signingCertificateV2 of the certificate. 1 on success (the library's success value, also for
// a size query), 0x82080009 for a short buffer, 0 or -1 on other failures.
DRAV_API long DRAV_C_ExportRsaPKCS7Attr(const unsigned char* digest, uint32_t length,
                                        unsigned char* out, uint32_t* outLength);
DRAV_API long DRAV_C_ExportRsaPKCS7_ESSV2_Attr(const unsigned char* digest, uint32_t length,
                                               const unsigned char* certificate,
                                               uint32_t certLength, unsigned char* out,
                                               uint32_t* outLength);

// A signedData from the caller's DER attributes, certificate and signature. The plain form
// names the digest of a GM/T 0006 identifier (its low 16 bits; SHA-1 for any other value); the
// ESSV2 form is version 3 with content type 1.2.840.113549.1.7.5 and SHA-256. 0 once written,
// -1 when the certificate does not parse, 0x8208005B when the attributes do not.
DRAV_API long DRAV_C_CombinPKCS7WithAttr(const unsigned char* attributes, uint32_t attrLength,
                                         const unsigned char* certificate, uint32_t certLength,
                                         const unsigned char* signature, uint32_t sigLength,
                                         uint32_t signatureId, unsigned char* out,
                                         uint32_t* outLength);
DRAV_API long DRAV_C_CombinPKCS7WithESSV2_Attr(const unsigned char* attributes, uint32_t attrLength,
                                               const unsigned char* certificate,
                                               uint32_t certLength, const unsigned char* signature,
                                               uint32_t sigLength, uint32_t unused,
                                               unsigned char* out, uint32_t* outLength);

#ifdef __cplusplus
}
#endif
