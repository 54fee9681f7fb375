#pragma once
// The two texts a vendor seal travels in. The text form, stored in a numbered seal file:
// "<I>" record "</I><P>" picture "</P><C>" certificate "</C>", each part base64. It is split by
// position (the letters of the tags between the parts are not compared, only their lengths), so
// a part never holds a "<". The JSON form of the command interface: {"info":…,"pic":…,"cert":…},
// the same three base64 texts.

#include <cstddef>
#include <string>

struct DravSealParts {
    std::string info;  // the record
    std::string pic;   // the picture
    std::string cert;  // the maker's certificate
};

// Splits a text form of `length` bytes (it need not be terminated): the record part from offset
// 3 to the next "<", the picture part 7 characters after that to the next "<", the certificate
// part 7 characters after that to the next "<" or the end. False when the text does not start
// with "<I" or ends before a part begins.
bool drav_c_sealTextSplit(const char* text, size_t length, DravSealParts* parts);

// The text form of three base64 texts.
std::string drav_c_sealTextJoin(const DravSealParts& parts);

// The JSON form, printed by cJSON (so a part that is no base64 still leaves one sound string);
// empty when memory is short.
std::string drav_c_sealJsonForm(const DravSealParts& parts);

// The three parts of a JSON form: 0, DRAV_E_JSON when the text is no JSON object or a member is
// missing or no string.
uint32_t drav_c_sealJsonParts(const char* json, DravSealParts* parts);

// Whether a seal text of the command interface is a JSON form (any text that parses as JSON).
bool drav_c_sealTextIsJson(const char* text);

// A text form into a new JSON form text (released with OPENSSL_free): 0; DRAV_E_INVALID_ARGUMENT
// when the text does not split; DRAV_E_BUFFER_TOO_SMALL when memory runs out, as the kit has
// always answered it.
uint32_t parseVeltoSealInfo(const char* text, size_t length, char** json);
