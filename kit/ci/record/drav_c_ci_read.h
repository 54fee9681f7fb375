#pragma once
// The one reader of request members as bytes: base64 or the characters themselves, from a fixed
// field, a NUL-ended heap text or a heap text by its length member, into a plain byte vector or
// a buffer cleared when it goes. Handlers read their inputs through it, never through helpers of
// a sibling handler.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/drav_c_wiped.h"
#include "ci/record/drav_c_ci_record.h"

using DravCiBytes = std::vector<unsigned char>;

// A member's text: its name in the request, which a refusal gives (never the text; the record
// has one field for several names, so the reader names the one its command documents), its
// characters (null: absent), and whether a NUL is known to follow them (a fixed field filled to
// its end, or a heap text read by its length member, may have none).
struct DravCiText {
    const char* member;
    const char* chars;
    size_t length;
    bool terminated;
    bool field;  // a fixed field, where an absent member and an empty one look alike
};

// A fixed field (keySN, pin, signData, prikey, ...): up to its first NUL, at most the field.
template <size_t N>
DravCiText drav_c_ci_field(const char* member, const char (&field)[N]) {
    const size_t length = strnlen(field, N);
    return {member, field, length, length < N, true};
}
// A heap member (val, cert) up to its NUL; an absent one is empty.
inline DravCiText drav_c_ci_nulEnded(const char* member, const char* text) {
    return {member, text, text != nullptr ? std::strlen(text) : 0, true, false};
}
// A heap member by its length member (valLen, certLen); an absent one is empty.
inline DravCiText drav_c_ci_byLength(const char* member, const char* text, uint32_t length) {
    return {member, text, text != nullptr ? length : 0, false, false};
}

// True when a request text is present and not empty.
inline bool drav_c_ci_has(const char* text) {
    return text != nullptr && text[0] != '\0';
}

// What a member that holds nothing answers. kRefused: DRAV_E_INVALID_ARGUMENT, for a member the
// command requires; the reader refuses it, so the handler checks it nowhere else. kUndecodable:
// a base64 text DRAV_E_BASE64_DECODE, val's characters no bytes.
enum class DravCiEmpty { kRefused, kUndecodable };

// The bytes of a base64 text (read up to its first NUL) into out: 0; empty as above;
// DRAV_E_BASE64_DECODE for a text that does not decode to at least one byte; DRAV_E_MEMORY. A
// refusal names the member and req's command (ci/record/drav_c_ci_require.h). The decoder's own
// copy is cleared.
uint32_t drav_c_ci_readBase64(const DRAV_REQ_PARAM* req, DravCiText text, DravCiEmpty empty,
                              CDravWiped* out);
uint32_t drav_c_ci_readBase64(const DRAV_REQ_PARAM* req, DravCiText text, DravCiEmpty empty,
                              DravCiBytes* out);

// val (given as drav_c_ci_nulEnded or drav_c_ci_byLength, under the name its command documents)
// as data by typID: 1 its base64, any other value its characters; empty and refusals as above.
uint32_t drav_c_ci_readVal(const DRAV_REQ_PARAM* req, DravCiText val, DravCiEmpty empty,
                           CDravWiped* out);
uint32_t drav_c_ci_readVal(const DRAV_REQ_PARAM* req, DravCiText val, DravCiEmpty empty,
                           DravCiBytes* out);
