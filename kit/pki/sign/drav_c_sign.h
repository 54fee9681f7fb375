#pragma once
// Signatures with the key in the token, and RSA PKCS#7 (RFC 2315) signedData assembled around
// signatures made elsewhere; the signers of signedData in the token, which differ between the
// builds, are in pki/sign/drav_pkcs7_sign.h.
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
#include "pki/sign/drav_sign.h"

// The signing steps on an area already open (libraries of type 10 hash and sign the raw data
// themselves): an RSA signature of the data's digest by the hash code, and an SM2 signature of
// SM3(Z || data) with the default signer ID as DER.
DRAV_EXPORT long l_doRsaSignWithContainerOpened(GM_SKF_CTX* ctx, const unsigned char* data,
                                                uint32_t length, unsigned char* signature,
                                                uint32_t* signatureLength, uint32_t hashCode);
DRAV_EXPORT long l_doSm2SignWithContainerOpened(GM_SKF_CTX* ctx, const unsigned char* data,
                                                uint32_t length, unsigned char* signature,
                                                uint32_t* signatureLength);
