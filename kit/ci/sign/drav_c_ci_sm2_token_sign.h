#pragma once
// What the SM2 signed-data commands of both builds share: signing with a producer of
// pki/gmsigned over the token's SM2 area.

#include <cstdint>

#include "ci/record/drav_c_ci_read.h"
#include "ci/record/drav_c_ci_record.h"
#include "api/drav_c_api.h"

typedef long (*DravSm2TokenProducer)(DRAV_HANDLE, const char*, const unsigned char*, uint32_t,
                                     const unsigned char*, uint32_t, const unsigned char*, uint32_t,
                                     uint32_t, uint32_t, const unsigned char*, uint32_t,
                                     unsigned char*, uint32_t*);

// Signs data, val as drav_c_ci_sm2TokenInputs read it, in the token's SM2 area with the producer,
// with the CRL and the chain unless told otherwise; the content is attached when usage is 1.
long drav_c_ci_sm2SignWithToken(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res,
                                const DravCiBytes& data, DravSm2TokenProducer produce,
                                bool withCrlAndChain);

// What signing with the token needs: "keySN" and "pin" given, "raw" read into data,
// "signDataType" 0 or 1. 0, or the refusal with the member said (DRAV_E_INVALID_ARGUMENT;
// DRAV_E_BASE64_DECODE for a "raw" that does not decode).
uint32_t drav_c_ci_sm2TokenInputs(const DRAV_REQ_PARAM* req, DravCiBytes* data);
