/*
 * Converts base64 between record fields and byte buffers, clearing the intermediate copies because
 * the values can be secret. Decoding works on a terminated copy of the field; encoding appends to
 * the caller's string, which CDravCiSecretText clears if it owns it.
 */
#include "ci/ptx/drav_c_ci_ptx_text.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "base/drav_c_codes.h"
#include "util/drav_c_base64.h"

// The body runs before the member string is destroyed, so the characters are cleared while their
// memory is still owned.
CDravCiSecretText::~CDravCiSecretText() {
    OPENSSL_cleanse(&text[0], text.size());
}

uint32_t drav_c_ci_ptxDecode(const char* text, size_t capacity, CDravWiped* out) {
    const size_t length = text != nullptr ? strnlen(text, capacity) : 0;
    if (length == 0) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // A field filled to its end has no NUL: the decoder gets a terminated copy.
    CDravWiped terminated;
    if (!terminated.Allocate(length + 1)) {
        return DRAV_E_MEMORY;
    }
    std::memcpy(terminated.data(), text, length);
    unsigned char* data = nullptr;
    const int n = l_base64_decode(terminated.chars(), &data);
    // Zero is refused too, so the casts of n below see a positive length.
    if (n <= 0) {
        OPENSSL_free(data);
        return DRAV_E_BASE64_DECODE;
    }
    const bool copied = out->Assign(data, static_cast<size_t>(n));
    OPENSSL_clear_free(data, static_cast<size_t>(n));
    return copied ? DRAV_OK : DRAV_E_MEMORY;
}

bool drav_c_ci_ptxEncode(const uint8_t* data, size_t length, std::string* out) {
    if (length == 0) {
        return true;
    }
    // Base64 grows data by a third: 2,147,483,647 bytes give about 2.86 billion characters, still
    // within 32 bits.
    if (length > UINT32_MAX / 2) {
        return false;
    }
    char* text = nullptr;
    if (drav_c_utils_hex2b64(data, static_cast<uint32_t>(length), &text) != 0) {
        return false;
    }
    bool done = true;
    // Catching here lets the encoder's buffer be cleared and freed before false is returned.
    try {
        out->append(text);
    } catch (const std::bad_alloc&) {
        done = false;
    }
    OPENSSL_clear_free(text, strlen(text));
    return done;
}
