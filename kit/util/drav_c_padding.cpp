/*
 * Adds block padding to data, checks it and takes it off, leaving the padding rule itself to the
 * gm functions. Adding and removing each return a new OPENSSL_malloc buffer that the caller
 * releases, and set the outputs only on success.
 */
#include "util/drav_c_padding.h"

#include <openssl/crypto.h>

#include <cstring>

#include "base/drav_c_codes.h"
#include "gm/base/pkcs7_padding.h"

uint32_t drav_c_utils_add_P5_padding(const unsigned char* data, uint32_t length,
                                     unsigned char** padded, uint32_t* paddedLength) {
    uint32_t total = 0;
    if (padded == nullptr || paddedLength == nullptr || (data == nullptr && length > 0) ||
        !gm::PaddedLength(length, &total)) {
        return DRAV_E_PADDING;
    }
    unsigned char* out = static_cast<unsigned char*>(OPENSSL_malloc(total));
    if (out == nullptr) {
        return DRAV_E_PADDING;
    }
    if (length > 0) {
        std::memcpy(out, data, length);
    }
    // Fills the bytes from length up to total; the data in front was copied above and stays as it
    // is.
    gm::WritePadding(out, length, total);
    *padded = out;
    *paddedLength = total;
    return DRAV_OK;
}

int64_t drav_c_utils_checkP5Padding(const unsigned char* data, uint32_t length) {
    return gm::UnpaddedLength(data, length);
}

uint32_t drav_c_utils_del_P5_padding(const unsigned char* data, uint32_t length,
                                     unsigned char** plain, uint32_t* plainLength) {
    if (plain == nullptr || plainLength == nullptr) {
        return DRAV_E_PADDING;
    }
    // A negative length means the padding was not accepted, so nothing is allocated or copied.
    const int64_t n = drav_c_utils_checkP5Padding(data, length);
    if (n < 0) {
        return DRAV_E_PADDING;
    }
    // One byte more than the plaintext, so that an empty plaintext is still a buffer.
    unsigned char* out = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<size_t>(n) + 1));
    if (out == nullptr) {
        return DRAV_E_PADDING;
    }
    std::memcpy(out, data, static_cast<size_t>(n));
    *plain = out;
    *plainLength = static_cast<uint32_t>(n);
    return DRAV_OK;
}

// Goes by the last byte alone and does not look at the other padding bytes; checkP5Padding is the
// full check. With 16 bytes ending in 4 the result is 12.
uint32_t drav_c_utils_getPlaintextLengthFromPadding(const unsigned char* data, uint32_t length) {
    if (data == nullptr || length == 0) {
        return 0;
    }
    const unsigned char last = data[length - 1];
    // A last byte as large as the length or larger gives 0 rather than wrapping: 16 bytes ending
    // in 16 or in 200 both give 0.
    return length > last ? length - last : 0;
}
