#pragma once
// What command handlers share to fill a response, and the first-device rule; what the frame
// does with the records around a handler.
//
// Codes: the kit's codes are 32-bit values; most commands answer them sign-extended (0x8208005B
// is printed -2113404837), the frame's own rejections and a few commands unsigned (2181562459).
// Which form a command answers is fixed per command, and handlers name it to the one writer,
// drav_c_ci_reply.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/drav_c_wiped.h"
#include "ci/record/drav_c_ci_response.h"

// The form a command answers its code in: signed; unsigned; or unsigned with the kit's own
// results -1 and -2 kept negative (the file commands).
enum class DravCiSign { kSigned, kUnsigned, kUnsignedOwnNegative };

// The one answer writer: stores rc in the command's form and, when rc is 0 and data is not
// empty, data of the kind (a short memory is answered DRAV_E_MEMORY instead). Returns the code
// as answered.
long drav_c_ci_reply(DRAV_RES_PARAM* res, long rc, DravCiSign sign,
                     const std::string& data = std::string(), uint32_t kind = DRAV_CI_DATA_TEXT);
// The same with the base64 of the bytes as the data (none for no bytes).
long drav_c_ci_replyBase64(DRAV_RES_PARAM* res, long rc, DravCiSign sign, const uint8_t* data,
                           size_t length);

// Appends the base64 text of the bytes (nothing for none) to out: false when memory is short.
// The encoder's own copy is cleared.
bool drav_c_ci_appendBase64(const uint8_t* data, size_t length, std::string* out);

// A response text that carries secrets (shares, keys, plaintexts): cleared when it goes. Room
// is reserved up front, so that growing it leaves no copies behind.
class CDravCiSecretText {
public:
    explicit CDravCiSecretText(size_t room) { text.reserve(room); }
    ~CDravCiSecretText();
    CDravCiSecretText(const CDravCiSecretText&) = delete;
    CDravCiSecretText& operator=(const CDravCiSecretText&) = delete;
    std::string text;
};

// Replaces the response's data by a copy of text (kind DRAV_CI_DATA_TEXT or DRAV_CI_DATA_JSON):
// false when memory is short.
bool drav_c_ci_setData(DRAV_RES_PARAM* res, const char* text, size_t length, uint32_t kind);

// The first-device rule: the keySN of the first plugged token into keySN (at least 256 bytes):
// 0, DRAV_E_NO_TOKEN when none is plugged, DRAV_E_JSON when the list does not parse or its first
// element has no "keySN", DRAV_E_MEMORY, or the listing's own code.
uint32_t l_getFirstKeySN(char* keySN);

// The response JSON text and its NUL into text (a buffer cleared when it goes, of exactly that
// size; see l_genJson4DRAV_RES_PARAM for the members). An answer longer than `limit` bytes with
// its NUL is replaced by {"type":T,"code":2181562377}: DRAV_E_BUFFER_TOO_SMALL, unsigned, no
// data. False when memory is short.
bool drav_c_ci_writeResponse(const DRAV_RES_PARAM* res, size_t limit, CDravWiped* text);

// The listing buffer the commands use.
constexpr uint32_t DRAV_CI_LIST_BUFFER = 33280;
