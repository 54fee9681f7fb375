#pragma once
// Host utilities, so that an application needs no cryptographic or network library of its own
// for simple tasks. "hex" in these names means raw binary, as the kit has always called it.
// Results: 0 or a kit code, unless a function says otherwise. Part of <kvvelto/drav.h>.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The digest of data by the low 16 bits of the code (1 SM3, 2 SHA-1, 4 SHA-256, 8 SHA-384,
// 16 SHA-512, MD5 as the build numbers it), so that a GM/T 0006 signature identifier such as
// 0x10004 hashes with its hash part. Null digest: size query; short buffer: 0x82080009;
// unknown code or empty data: 0x8208000E.
DRAV_API long DRAV_C_HashDataWithAlgID(uint32_t code, const unsigned char* data, uint32_t length,
                                       unsigned char* digest, uint32_t* digestLength);

// Decodes base64 into the caller's buffer: null buffer = size query; a short buffer 0x82080009
// with the size; a text that yields no byte 0x82080025.
DRAV_API long DRAV_C_b64tohex(const char* text, unsigned char* buffer, uint32_t* length);

// Decodes base64 into a new zeroed buffer handed to the caller with its length; a decoding
// failure returns its code and hands out nothing (*data null).
DRAV_API long DRAV_C_Dob64tohex(const char* text, unsigned char** data, uint32_t* length);

// Encodes the bytes as a new NUL-terminated base64 text handed to the caller: 0, or -1 with
// *text null (empty input, short memory).
DRAV_API long DRAV_C_Dohex2b64(const unsigned char* data, uint32_t length, char** text);

// The base64 characters of the bytes, without a NUL, into text, which must hold
// 4 x ceil(length / 3) characters (the function has no capacity argument): 0 or -1.
DRAV_API long DRAV_C_hex2b64(const unsigned char* data, uint32_t length, char* text);

// Creates or truncates the host file with the bytes: 0 or -1.
DRAV_API long DRAV_C_WriteFile(const char* path, const unsigned char* data, uint32_t length);

// Reads the whole host file: null buffer = size query; *length is the buffer's capacity
// otherwise. 0, or -1 when the file cannot be opened, does not fit or is not fully read.
DRAV_API long DRAV_C_ReadFile(const char* path, unsigned char* buffer, uint32_t* length);

// HTTP/1.0 POSTs: a JSON body over TCP or TLS, and a time-stamp query; the
// reply body into the buffer, *replyLength its capacity on input. A failed exchange gives
// 0x8208003C.
DRAV_API long DRAV_C_HttpPost(const char* host, uint32_t port, const char* path, const char* body,
                              uint32_t bodyLength, char* reply, uint32_t* replyLength);
DRAV_API long DRAV_C_HttpsPost(const char* host, uint32_t port, const char* path, const char* body,
                               uint32_t bodyLength, char* reply, uint32_t* replyLength);
DRAV_API long DRAV_C_HttpTimeStampPost(const char* host, uint32_t port, const char* path,
                                       const unsigned char* body, uint32_t bodyLength,
                                       unsigned char* reply, uint32_t* replyLength);

#ifdef __cplusplus
}
#endif
