#pragma once
// Base64 (OpenSSL's block encoding: "=" padding, no line breaks) and hexadecimal text. In these
// names "hex" means raw binary, as the kit has always called it. Buffers the functions allocate
// are released with OPENSSL_free (the allocator DRAV_C_MALLOC_FREE releases).

#include <cstdint>

// Decodes a NUL-terminated text into a new buffer: the data length, 0 for an empty text (no
// buffer), -1 when the text does not decode or ends in more than two "=".
int l_base64_decode(const char* text, unsigned char** data);

// The same into a new buffer through *data and *length: 0 when at least one byte came out,
// else -1 and nothing handed out.
int drav_c_utils_b64tohex(const char* text, unsigned char** data, uint32_t* length);

// Decodes into the caller's buffer by the output rule (null buffer: size query; short buffer:
// DRAV_E_BUFFER_TOO_SMALL with the size); a text that yields no byte: DRAV_E_BASE64_DECODE.
uint32_t drav_c_utils_b64tohex2(const char* text, unsigned char* buffer, uint32_t* length);

// Encodes into a new NUL-terminated text of 4 x ceil(length / 3) + 1 bytes: 0, or -1 with
// *text null when length is 0 or memory is short.
int drav_c_utils_hex2b64(const unsigned char* data, uint32_t length, char** text);

// Upper-case hexadecimal digits, two per byte, no NUL: a capacity below 2 x count gives
// DRAV_E_BUFFER_TOO_SMALL; else *capacity becomes 2 x count.
uint32_t drav_c_utils_hex2ascii(const unsigned char* data, uint32_t count, char* text,
                                uint32_t* capacity);
