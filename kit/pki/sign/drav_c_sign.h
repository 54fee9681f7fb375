#pragma once
// Signatures with the key in the token, and RSA PKCS#7 (RFC 2315) signedData assembled around
// signatures made elsewhere; the signers of signedData in the token, which differ between the
// builds, are in pki/sign/drav_c_pkcs7_sign.h.
//
// The token exports follow the token-operation pattern (api/drav_c_area.h): -1 for a missing
// handle or context, the RSA signing area (usage 1) or the SM2 signing area (usage 3) opened, the
// user PIN verified, the work, the area closed. RSA signatures are the token's PKCS#1 v1.5
// bytes; SM2 signatures leave the kit as a DER ECDSA-Sig-Value. The hash code is the kit's
// (pki/sign/drav_c_hash_oid.h); the digest service takes its low 16 bits.
//
// Every output follows the output rule (base/drav_c_output.h): the length is in/out, a null
// buffer asks for the size and a short one gets DRAV_E_BUFFER_TOO_SMALL with the size. The
// signing exports sign before they know the size, so a size query costs a token signature.

#include <cstdint>

#include "api/drav_c_api.h"
#include "device/vlto_gm_skf.h"
#include "drav_export.h"

// The signing steps on an area already open (libraries of type 10 hash and sign the raw data
// themselves): an RSA signature of the data's digest by the hash code, and an SM2 signature of
// SM3(Z || data) with the default signer ID as DER.
DRAV_EXPORT long l_doRsaSignWithContainerOpened(GM_SKF_CTX* ctx, const unsigned char* data,
                                                uint32_t length, unsigned char* signature,
                                                uint32_t* signatureLength, uint32_t hashCode);
DRAV_EXPORT long l_doSm2SignWithContainerOpened(GM_SKF_CTX* ctx, const unsigned char* data,
                                                uint32_t length, unsigned char* signature,
                                                uint32_t* signatureLength);

DRAV_EXPORT long DRAV_C_DoRsaSign(DRAV_HANDLE handle, const char* pin, const unsigned char* data,
                                  uint32_t length, unsigned char* signature,
                                  uint32_t* signatureLength, uint32_t hashCode);
// A null handle gives DRAV_E_INVALID_ARGUMENT, a handle without context
// DRAV_E_NO_LIBRARY_FOR_KEYSN.
DRAV_EXPORT long DRAV_C_DoSm2Sign(DRAV_HANDLE handle, const char* pin, const unsigned char* data,
                                  uint32_t length, unsigned char* signature,
                                  uint32_t* signatureLength);

// The DER signed attributes for a signature made elsewhere: contentType (data), signingTime and
// messageDigest; the ESSV2 form has contentType 1.2.840.113549.1.7.5 and the
// signingCertificateV2 of the certificate. 1 on success (the library's success value, also for
// a size query), DRAV_E_BUFFER_TOO_SMALL for a short buffer, 0 or -1 on other failures.
DRAV_EXPORT long DRAV_C_ExportRsaPKCS7Attr(const unsigned char* digest, uint32_t length,
                                           unsigned char* out, uint32_t* outLength);
DRAV_EXPORT long DRAV_C_ExportRsaPKCS7_ESSV2_Attr(const unsigned char* digest, uint32_t length,
                                                  const unsigned char* certificate,
                                                  uint32_t certLength, unsigned char* out,
                                                  uint32_t* outLength);

// A signedData from the caller's DER attributes, certificate and signature. The plain form
// names the digest of a GM/T 0006 identifier (its low 16 bits; SHA-1 for any other value); the
// ESSV2 form is version 3 with content type 1.2.840.113549.1.7.5 and SHA-256. 0 once written,
// -1 when the certificate does not parse, DRAV_E_INVALID_ARGUMENT when the attributes do not.
DRAV_EXPORT long DRAV_C_CombinPKCS7WithAttr(const unsigned char* attributes, uint32_t attrLength,
                                            const unsigned char* certificate, uint32_t certLength,
                                            const unsigned char* signature, uint32_t sigLength,
                                            uint32_t signatureId, unsigned char* out,
                                            uint32_t* outLength);
DRAV_EXPORT long DRAV_C_CombinPKCS7WithESSV2_Attr(
    const unsigned char* attributes, uint32_t attrLength, const unsigned char* certificate,
    uint32_t certLength, const unsigned char* signature, uint32_t sigLength, uint32_t unused,
    unsigned char* out, uint32_t* outLength);
