// The token's SM2 signed-data producers of the build: their names and forms are the profile's
// DRAV_PROFILE_SM2_PRODUCERS, their declarations the build's in drav_sm2_producers.h (a name
// declared there for the other build only gets no C linkage, and the library's link, which
// requires every export, fails).

#include "pki/gmsigned/drav_sm2_producers.h"

#include "drav_build_profile.h"
#include "pki/gmsigned/drav_c_sm2_produce.h"

#define DRAV_SM2_TOKEN_PRODUCER_BODY(name, form)                                                   \
    long name(DRAV_HANDLE handle, const char* pin, const unsigned char* certificate,               \
              uint32_t certLength, const unsigned char* crl, uint32_t crlLength,                   \
              const unsigned char* chain, uint32_t chainLength, uint32_t hashCode,                 \
              uint32_t attach, const unsigned char* data, uint32_t length, unsigned char* out,     \
              uint32_t* outLength) {                                                               \
        return drav_c_sm2SignedByToken(DravSm2Form::form, handle, pin, certificate, certLength,    \
                                       crl, crlLength, chain, chainLength, hashCode, attach, data, \
                                       length, out, outLength);                                    \
    }

DRAV_PROFILE_SM2_PRODUCERS(DRAV_SM2_TOKEN_PRODUCER_BODY)
