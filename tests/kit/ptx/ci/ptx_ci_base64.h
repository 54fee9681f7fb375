// Base64 texts of the command records in the tests, through the kit's own codec.
#pragma once

#include <openssl/crypto.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/drav_c_base64.h"

namespace ptx_test {

inline std::string Base64(const std::vector<uint8_t>& bytes) {
    char* text = nullptr;
    if (drav_c_utils_hex2b64(bytes.data(), uint32_t(bytes.size()), &text) != 0) {
        return "";
    }
    std::string copy = text;
    OPENSSL_free(text);
    return copy;
}

// The bytes of a text; none when it is not base64.
inline std::vector<uint8_t> Unbase64(const std::string& text) {
    unsigned char* data = nullptr;
    const int n = l_base64_decode(text.c_str(), &data);
    std::vector<uint8_t> bytes(data, data + (n > 0 ? n : 0));
    OPENSSL_free(data);
    return bytes;
}

}  // namespace ptx_test
