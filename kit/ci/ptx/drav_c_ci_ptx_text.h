#pragma once
// Base64 in and out of the collaborative commands' records.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/drav_c_wiped.h"

// A response text that carries secrets (shares, plaintexts) in base64: cleared when it goes.
// Room is reserved up front, so that growing it leaves no copies behind.
class CDravCiSecretText {
public:
    explicit CDravCiSecretText(size_t room) { text.reserve(room); }
    ~CDravCiSecretText();
    CDravCiSecretText(const CDravCiSecretText&) = delete;
    CDravCiSecretText& operator=(const CDravCiSecretText&) = delete;
    std::string text;
};

// The bytes of a base64 text held in a fixed field of `capacity` bytes (read up to its first NUL)
// into out: 0; DRAV_E_INVALID_ARGUMENT for an empty text; DRAV_E_BASE64_DECODE for a text that
// does not decode to at least one byte; DRAV_E_MEMORY.
uint32_t drav_c_ci_ptxDecode(const char* text, size_t capacity, CDravWiped* out);

// Appends the base64 text of the bytes (nothing for none) to out: false when memory is short.
bool drav_c_ci_ptxEncode(const uint8_t* data, size_t length, std::string* out);
