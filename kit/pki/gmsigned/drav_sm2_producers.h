#pragma once
// SM2 signed data signed with the token's SM2 signing key (the user PIN verified in its area
// first), whose forms differ between the builds (drav_types.h: DRAV_BUILD). What they write and
// answer: drav_sm2_signed.h. Part of <kvvelto/drav.h>.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Each takes the certificate, CRL and chain bundle (DER; a CRL or chain only when pointer and
// length are non-zero), the hash code, the attach flag and the data.
#define DRAV_SM2_TOKEN_PRODUCER(name)                                                         \
    DRAV_API long name(DRAV_HANDLE handle, const char* pin, const unsigned char* certificate, \
                       uint32_t certLength, const unsigned char* crl, uint32_t crlLength,     \
                       const unsigned char* chain, uint32_t chainLength, uint32_t hashCode,   \
                       uint32_t attach, const unsigned char* data, uint32_t length,           \
                       unsigned char* out, uint32_t* outLength)

#if defined(DRAV_BUILD) && DRAV_BUILD == 2
// Signed with algorithm 1.2.156.10197.1.501 under the input rules and small numbers of
// DRAV_C_DoSm2SignToPKCS7_EX.
DRAV_SM2_TOKEN_PRODUCER(DRAV_C_DoSm2SignToPKCS7);
#else
// Signed with algorithm 1.2.156.10197.1.301.1, respectively 1.2.156.10197.1.501; certificate
// and data are required.
DRAV_SM2_TOKEN_PRODUCER(DRAV_C_DoSm2SignToPKCS7_301);
DRAV_SM2_TOKEN_PRODUCER(DRAV_C_DoSm2SignToPKCS7_501);
#endif
#undef DRAV_SM2_TOKEN_PRODUCER

#ifdef __cplusplus
}
#endif
