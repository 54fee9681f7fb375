#pragma once
// What the signing commands share: their binary inputs decoded from base64, val as data by its
// form (typID), binary answers in base64, and results of unknown size.

#include <cstdint>
#include <string>
#include <vector>

#include "api/drav_c_api.h"
#include "ci/record/drav_c_ci_record.h"
#include "ci/token/drav_c_ci_token_session.h"

// val as data: typID 1 its base64, 0 its characters.
uint32_t drav_c_ci_valData(const DRAV_REQ_PARAM* req, DravCiBytes* bytes);
// Answers the code signed, and on success the bytes in base64.
long drav_c_ci_answerBytes(DRAV_RES_PARAM* res, long rc, const unsigned char* bytes, size_t size);
// Answers a code signed, without data.
long drav_c_ci_refuse(DRAV_RES_PARAM* res, uint32_t code);
bool drav_c_ci_empty(const char* text);

// A result of unknown size: a size query, then the result into a buffer of that size.
template <typename Produce>
long drav_c_ci_sized(Produce produce, DravCiBytes* out) {
    uint32_t length = 0;
    long rc = produce(nullptr, &length);
    if (rc != 0) {
        return rc;
    }
    out->resize(length);
    rc = produce(out->data(), &length);
    out->resize(rc == 0 ? length : 0);
    return rc;
}
