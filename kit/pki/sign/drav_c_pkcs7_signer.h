#pragma once
// The steps of RSA PKCS#7 signedData signed in the token that both builds' signers share.

#include <openssl/pkcs7.h>

#include <cstdint>

#include "api/drav_c_api.h"

// What one PKCS#7 signer is asked for.
struct DravPkcs7Request {
    DRAV_HANDLE handle;
    const char* pin;
    const unsigned char* data;
    uint32_t length;
    const unsigned char* certificate;
    uint32_t certLength;
    uint32_t hashCode;
    const char* digestOid;  // null: the code has none
};

// The token's RSA signature over the message into the signer, the area closed again.
long drav_c_pkcs7TokenSign(const DravPkcs7Request& request, const unsigned char* message,
                           uint32_t length, PKCS7_SIGNER_INFO* si);

bool drav_c_pkcs7HasContext(DRAV_HANDLE handle);

// The signedData with contentType, signingTime and messageDigest signed in the token.
long drav_c_pkcs7SignWithAttributes(const DravPkcs7Request& request, bool dataIsDigest,
                                    unsigned char* out, uint32_t* outLength);
