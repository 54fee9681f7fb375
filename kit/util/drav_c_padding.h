#pragma once
// The kit's names for PKCS#5 padding over 16-byte blocks (gm/base/pkcs7_padding.h): 1 to 16
// bytes, each holding their count, after the data.
// Buffers the functions allocate are released with OPENSSL_free.

#include <cstdint>

// A new buffer holding the data and its padding (length + 16 rounded down to 16 bytes):
// 0, or DRAV_E_PADDING when memory is short.
uint32_t drav_c_utils_add_P5_padding(const unsigned char* data, uint32_t length,
                                     unsigned char** padded, uint32_t* paddedLength);

// A new buffer holding the data without its padding: DRAV_E_PADDING unless the last byte p is
// 1 to 16, no more than the length, and the last p bytes all hold p.
uint32_t drav_c_utils_del_P5_padding(const unsigned char* data, uint32_t length,
                                     unsigned char** plain, uint32_t* plainLength);

// The length less the last byte's value when the length is greater than it, else 0. The pad
// bytes themselves are not examined.
uint32_t drav_c_utils_getPlaintextLengthFromPadding(const unsigned char* data, uint32_t length);

// The same check as drav_c_utils_del_P5_padding, without a copy: the plaintext length, or -1.
int64_t drav_c_utils_checkP5Padding(const unsigned char* data, uint32_t length);
