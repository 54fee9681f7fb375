/*
 * Turns a request member into bytes, either by decoding base64 or by taking the characters as they
 * are. Each reading is one template for both output types, and the l_put overloads hide how the
 * bytes are stored and report a short memory as false. For val, typID picks the reading, so it
 * must be set in the record beforehand.
 */
#include "ci/record/drav_c_ci_read.h"

#include <openssl/crypto.h>

#include <new>

#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_require.h"
#include "util/drav_c_base64.h"

namespace {

constexpr uint32_t kValBase64 = 1;

bool l_put(const unsigned char* bytes, size_t n, CDravWiped* out) {
    return out->Assign(bytes, n);
}

bool l_put(const unsigned char* bytes, size_t n, DravCiBytes* out) {
    try {
        out->assign(bytes, bytes + n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

template <typename Out>
uint32_t l_readBase64(const DRAV_REQ_PARAM* req, DravCiText text, DravCiEmpty empty, Out* out) {
    const size_t length = text.chars != nullptr ? strnlen(text.chars, text.length) : 0;
    if (length == 0) {
        return drav_c_ci_refuseEmpty(
            req, text,
            empty == DravCiEmpty::kRefused ? DRAV_E_INVALID_ARGUMENT : DRAV_E_BASE64_DECODE);
    }
    // Without a NUL behind the text the decoder gets a terminated copy.
    CDravWiped terminated;
    const char* source = text.chars;
    // Only a text with no NUL within its length is copied: 8 characters given with length 8 go
    // into 9 bytes, while a NUL at index 5 makes the length 5 and the text is decoded in place.
    if (length == text.length && !text.terminated) {
        if (!terminated.Allocate(length + 1)) {
            return DRAV_E_MEMORY;
        }
        std::memcpy(terminated.data(), text.chars, length);
        source = terminated.chars();
    }
    unsigned char* bytes = nullptr;
    const int n = l_base64_decode(source, &bytes);
    if (n <= 0) {
        OPENSSL_free(bytes);
        return drav_c_ci_refuse(req, text.member, "does not decode as base64",
                                DRAV_E_BASE64_DECODE);
    }
    // The result is held until the decoder's copy is cleared, on failure as well.
    const bool put = l_put(bytes, static_cast<size_t>(n), out);
    OPENSSL_clear_free(bytes, static_cast<size_t>(n));
    return put ? DRAV_OK : DRAV_E_MEMORY;
}

template <typename Out>
uint32_t l_readVal(const DRAV_REQ_PARAM* req, DravCiText val, DravCiEmpty empty, Out* out) {
    if (req->typID == kValBase64) {
        return l_readBase64(req, val, empty, out);
    }
    if (val.length == 0 && empty == DravCiEmpty::kRefused) {
        return drav_c_ci_refuseEmpty(req, val, DRAV_E_INVALID_ARGUMENT);
    }
    // An absent val has null characters, so an empty one is stored from a literal. Characters
    // behind an embedded NUL are kept here, while the base64 reading stops at it.
    return l_put(reinterpret_cast<const unsigned char*>(val.length > 0 ? val.chars : ""),
                 val.length, out)
               ? DRAV_OK
               : DRAV_E_MEMORY;
}

}  // namespace

uint32_t drav_c_ci_readBase64(const DRAV_REQ_PARAM* req, DravCiText text, DravCiEmpty empty,
                              CDravWiped* out) {
    return l_readBase64(req, text, empty, out);
}

uint32_t drav_c_ci_readBase64(const DRAV_REQ_PARAM* req, DravCiText text, DravCiEmpty empty,
                              DravCiBytes* out) {
    return l_readBase64(req, text, empty, out);
}

// The type of out selects the l_put overload that stores the bytes.
uint32_t drav_c_ci_readVal(const DRAV_REQ_PARAM* req, DravCiText val, DravCiEmpty empty,
                           CDravWiped* out) {
    return l_readVal(req, val, empty, out);
}

uint32_t drav_c_ci_readVal(const DRAV_REQ_PARAM* req, DravCiText val, DravCiEmpty empty,
                           DravCiBytes* out) {
    return l_readVal(req, val, empty, out);
}
