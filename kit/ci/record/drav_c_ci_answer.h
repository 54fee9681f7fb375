#pragma once
// What command handlers share to fill a response, and the first-device rule; what the frame
// does with the records around a handler.
//
// Codes: the kit's codes are 32-bit values; most handlers store them sign-extended (0x8208005B
// is printed -2113404837), the frame's own rejections and a few handlers unsigned (2181562459).

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/drav_c_wiped.h"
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

// Clears what parsing a request wrote (its texts up to their NUL, the share slots) and releases
// its heap texts: a request record's end, which leaves no PIN, key or share behind.
void drav_c_ci_clearRequest(DRAV_REQ_PARAM* req);

// The response JSON text and its NUL into text (a buffer cleared when it goes, of exactly that
// size; see l_genJson4DRAV_RES_PARAM for the members). An answer longer than `limit` bytes with
// its NUL is replaced by {"type":T,"code":2181562377}: DRAV_E_BUFFER_TOO_SMALL, unsigned, no
// data. False when memory is short.
bool drav_c_ci_writeResponse(const DRAV_RES_PARAM* res, size_t limit, CDravWiped* text);

// The listing buffer the commands use.
constexpr uint32_t DRAV_CI_LIST_BUFFER = 33280;
