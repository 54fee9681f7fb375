#pragma once
// The producers of SM2 signed data signed with the token's SM2 signing key, which differ between
// the builds (their names and forms are the profile's DRAV_PROFILE_SM2_PRODUCERS). What they
// write and answer: pki/gmsigned/drav_c_sm2_signed.h.

#include <cstdint>

#include "api/drav_c_api.h"
#include "drav_export.h"
#include "drav_build_profile.h"

#define DRAV_SM2_TOKEN_PRODUCER(name)                                                            \
    DRAV_EXPORT long name(DRAV_HANDLE handle, const char* pin, const unsigned char* certificate, \
                          uint32_t certLength, const unsigned char* crl, uint32_t crlLength,     \
                          const unsigned char* chain, uint32_t chainLength, uint32_t hashCode,   \
                          uint32_t attach, const unsigned char* data, uint32_t length,           \
                          unsigned char* out, uint32_t* outLength);

// The producers of the build (its profile's DRAV_PROFILE_SM2_PRODUCERS). The first build's
// DRAV_C_DoSm2SignToPKCS7_301 and _501 sign with algorithm 1.2.156.10197.1.301.1, respectively
// 1.2.156.10197.1.501, and require certificate and data; the second build's
// DRAV_C_DoSm2SignToPKCS7 signs with 1.2.156.10197.1.501 under the input rules and small numbers
// of DRAV_C_DoSm2SignToPKCS7_EX.
#define DRAV_SM2_DECLARE_PRODUCER(name, form) DRAV_SM2_TOKEN_PRODUCER(name)
DRAV_PROFILE_SM2_PRODUCERS(DRAV_SM2_DECLARE_PRODUCER)
