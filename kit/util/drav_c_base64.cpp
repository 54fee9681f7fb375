/*
 * Converts between binary data and Base64 or hexadecimal text on top of OpenSSL's block functions.
 * Both decoders for callers go through l_base64_decode, which allocates the output: one hands that
 * buffer over, the other copies it into the caller's memory and clears it. The functions share no
 * state.
 */
#include "util/drav_c_base64.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"

int l_base64_decode(const char* text, unsigned char** data) {
    if (text == nullptr || data == nullptr) {
        return -1;
    }
    *data = nullptr;
    const size_t n = strlen(text);
    if (n == 0) {
        return 0;
    }
    if (n > INT_MAX) {
        return -1;
    }
    // EVP_DecodeBlock counts the zero bytes that "=" stands for as data, so the padding is counted
    // here and taken off the result. "TWE=" has one "=", decodes to 3 bytes and gives a length of
    // 2.
    size_t pads = 0;
    while (pads < n && text[n - 1 - pads] == '=') {
        ++pads;
    }
    if (pads > 2) {
        return -1;
    }
    unsigned char* out = static_cast<unsigned char*>(OPENSSL_malloc(n / 4 * 3 + 3));
    if (out == nullptr) {
        return -1;
    }
    const int decoded =
        EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text), static_cast<int>(n));
    if (decoded < 0 || static_cast<size_t>(decoded) < pads) {
        OPENSSL_free(out);
        return -1;
    }
    *data = out;
    return decoded - static_cast<int>(pads);
}

int drav_c_utils_b64tohex(const char* text, unsigned char** data, uint32_t* length) {
    if (data == nullptr || length == nullptr) {
        return -1;
    }
    unsigned char* out = nullptr;
    const int n = l_base64_decode(text, &out);
    // An empty text returns 0 with a null buffer and fails here too; OPENSSL_free accepts null.
    if (n <= 0) {
        OPENSSL_free(out);
        *data = nullptr;
        return -1;
    }
    *data = out;
    *length = static_cast<uint32_t>(n);
    return 0;
}

uint32_t drav_c_utils_b64tohex2(const char* text, unsigned char* buffer, uint32_t* length) {
    unsigned char* out = nullptr;
    const int n = l_base64_decode(text, &out);
    if (n <= 0) {
        OPENSSL_free(out);
        return DRAV_E_BASE64_DECODE;
    }
    // The decoded bytes may be a key: the scratch copy is cleared.
    const uint32_t rc = drav_c_putBytes(out, static_cast<size_t>(n), buffer, length);
    OPENSSL_clear_free(out, static_cast<size_t>(n));
    return rc;
}

int drav_c_utils_hex2b64(const unsigned char* data, uint32_t length, char** text) {
    if (text == nullptr) {
        return -1;
    }
    *text = nullptr;
    // EVP_EncodeBlock counts in int: 4 x ceil(length / 3) must fit.
    if (data == nullptr || length == 0 || length > INT_MAX / 4 * 3) {
        return -1;
    }
    // The length is rounded up to whole groups of three, plus one byte for the NUL: 5 bytes give 4
    // x (7 / 3) + 1 = 9.
    const size_t size = 4 * ((static_cast<size_t>(length) + 2) / 3) + 1;
    char* out = static_cast<char*>(OPENSSL_zalloc(size));
    if (out == nullptr) {
        return -1;
    }
    if (EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), data, static_cast<int>(length)) <=
        0) {
        OPENSSL_free(out);
        return -1;
    }
    *text = out;
    return 0;
}

uint32_t drav_c_utils_hex2ascii(const unsigned char* data, uint32_t count, char* text,
                                uint32_t* capacity) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (capacity == nullptr || (count > 0 && (data == nullptr || text == nullptr))) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // Counted in 64 bits, since twice a count of 0x80000000 would wrap to 0 in 32 and pass the
    // capacity test. Past that test the value fits *capacity again.
    const uint64_t needed = 2ull * count;
    if (*capacity < needed) {
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    for (uint32_t i = 0; i < count; ++i) {
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 15];
    }
    *capacity = static_cast<uint32_t>(needed);
    return DRAV_OK;
}
