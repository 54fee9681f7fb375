#pragma once
// What the certificate commands share: their binary inputs decoded from base64, val as data by
// typID (1: base64 of the bytes, 0: the characters themselves), and a binary answer in base64.
// Decoding answers DRAV_E_INVALID_ARGUMENT for an absent or empty input, DRAV_E_BASE64_DECODE
// for one that does not decode, DRAV_E_MEMORY.

#include <cstddef>
#include <cstdint>

#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_record.h"

// A heap text of the request (cert, val) decoded.
uint32_t drav_c_ci_decodeText(const char* text, size_t length, CDravWiped* out);
// The request's val as data by typID.
uint32_t drav_c_ci_valAsData(const DRAV_REQ_PARAM* req, CDravWiped* out);
// The code stored signed and, on success, the bytes in base64 as the data.
long drav_c_ci_answerBase64(DRAV_RES_PARAM* res, long rc, const unsigned char* data, size_t length);

// The code stored signed; its value as the handler's result.
inline long drav_c_ci_answerCode(DRAV_RES_PARAM* res, uint32_t code) {
    drav_c_ci_setCodeSigned(res, code);
    return static_cast<int32_t>(code);
}

// A handler's body with no exception crossing out: a short memory is answered as such.
template <typename Body>
long drav_c_ci_guarded(DRAV_RES_PARAM* res, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return drav_c_ci_answerCode(res, DRAV_E_MEMORY);
    }
}
