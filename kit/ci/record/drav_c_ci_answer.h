#pragma once
// What command handlers share to fill a response, and the first-device rule.
//
// Codes: the kit's codes are 32-bit values; most handlers store them sign-extended (0x8208005B
// is printed -2113404837), the frame's own rejections and a few handlers unsigned (2181562459).

#include <cstddef>
#include <cstdint>
#include <string>

#include "ci/record/drav_c_ci_record.h"

inline void drav_c_ci_setCodeSigned(DRAV_RES_PARAM* res, uint32_t code) {
    res->code = static_cast<int32_t>(code);
}
inline void drav_c_ci_setCodeUnsigned(DRAV_RES_PARAM* res, uint32_t code) {
    res->code = code;
}

// Replaces the response's data by a copy of text (kind DRAV_CI_DATA_TEXT or DRAV_CI_DATA_JSON):
// false when memory is short.
bool drav_c_ci_setData(DRAV_RES_PARAM* res, const char* text, size_t length, uint32_t kind);

// The first-device rule: the keySN of the first plugged token into keySN (at least 256 bytes):
// 0, DRAV_E_NO_TOKEN when none is plugged, DRAV_E_JSON when the list does not parse or its first
// element has no "keySN", DRAV_E_MEMORY, or the listing's own code.
uint32_t l_getFirstKeySN(char* keySN);

// The response JSON text (see l_genJson4DRAV_RES_PARAM); throws std::bad_alloc.
std::string drav_c_ci_responseText(const DRAV_RES_PARAM* res);

// The listing buffer the commands use.
constexpr uint32_t DRAV_CI_LIST_BUFFER = 33280;
