#pragma once
// Where the encrypted content of a one-recipient envelope lies in its bytes. The content ends the
// DER of both forms (envelope_head.h), and a parser would copy it out of the caller's envelope
// (more than once for a length query): walking the element headers finds it in place, and the
// envelope emptied of it, a few hundred bytes, goes through the parsers instead of the whole.
//
// Only plain DER is walked: SEQUENCE { OID, [0] { SEQUENCE { INTEGER, SET, SEQUENCE { OID,
// SEQUENCE, [0] content } } } } with definite lengths, one element in the [0] (one SM2 item), the
// content primitive and each enclosing element ending where it ends. What is walked parses as the
// whole would (the content is any bytes to a parser); anything else is for the parsers as it is.

#include <cstdint>
#include <vector>

struct DravEnvelopeWalk {
    std::vector<unsigned char> emptied;  // the envelope with an empty content
    const unsigned char* content = nullptr;
    uint32_t contentLength = 0;
};

// True with the walk when the envelope is laid out as above.
bool drav_c_env_walk(const unsigned char* der, uint32_t length, DravEnvelopeWalk* walk);
