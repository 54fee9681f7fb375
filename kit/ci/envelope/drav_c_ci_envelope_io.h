#pragma once
// What the envelope, cipher and file commands share: request values decoded from base64 or
// taken as they stand, answers in base64, and the two forms of the answer's code.

#include <cstdint>
#include <string>
#include <vector>

#include "base/drav_c_wiped.h"
#include "ci/record/drav_c_ci_record.h"

using DravCiBytes = std::vector<unsigned char>;

// True when a request text is present and not empty.
inline bool drav_c_ci_has(const char* text) {
    return text != nullptr && text[0] != '\0';
}

// The bytes of a base64 text: 0, DRAV_E_BASE64_DECODE (also for an absent or empty text).
uint32_t drav_c_ci_decode(const char* text, DravCiBytes& out);
// The data of val by the request's typID: 1 base64, otherwise its characters as they are.
uint32_t drav_c_ci_data(const DRAV_REQ_PARAM* req, DravCiBytes& out);

// The base64 text of bytes (empty for no bytes): 0 or DRAV_E_BASE64_ENCODE.
uint32_t drav_c_ci_encode(const unsigned char* data, size_t length, std::string& text);

// Stores the code (signed or unsigned form) and, on success, the data text of the kind.
long drav_c_ci_reply(DRAV_RES_PARAM* res, long rc, bool isSigned, const std::string& data,
                     uint32_t kind = DRAV_CI_DATA_TEXT);
// The same with the bytes in base64 as the data.
long drav_c_ci_replyBase64(DRAV_RES_PARAM* res, long rc, bool isSigned, const unsigned char* data,
                           size_t length);
