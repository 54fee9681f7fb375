/*
 * Converts a text inside the exception barrier and returns a copy that the caller owns.
 */
#include "seal/kind/seal_charset.h"

#include <openssl/crypto.h>

#include <string>

#include "base/drav_c_barrier.h"
#include "util/drav_c_charset.h"

char* Utf8ToGb2312(const char* text) {
    return drav_c_barrier<char*>(nullptr, [&]() -> char* {
        std::string converted;
        if (text == nullptr || !drav_c_convertText("UTF-8", "GB2312", text, &converted)) {
            return nullptr;
        }
        // `converted` dies with the lambda, so its bytes are duplicated; OPENSSL_strndup adds the
        // NUL, or returns null when memory is short.
        return OPENSSL_strndup(converted.data(), converted.size());
    });
}
