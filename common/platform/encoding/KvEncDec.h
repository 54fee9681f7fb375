#pragma once
// Text encodings: Base64 (RFC 4648 alphabet, "=" padding, no line breaks) and Base58 (the
// Bitcoin alphabet).

#include <cstdint>

// Writes the text and a NUL; returns the number of characters, 4 * ceil(n / 3). Unusable
// arguments give 0 without writing; a capacity below the text and its NUL gives 0 and an
// empty text.
int32_t KvBase64Encode(const uint8_t* in, int32_t n, char* out, int32_t capacity);

// Decodes text of the given length (the last group may lack its padding) and writes a zero
// byte after the bytes; out holds 3 * ceil(length / 4) + 1 bytes. Returns the number of
// bytes, 0 for unusable arguments or text that is not Base64.
uint32_t KvBase64Decode(const char* text, uint32_t length, uint8_t* out);
// The same with the output-buffer convention and no zero byte: 0xE0600003 for text that is
// not Base64 (a character outside the alphabet, misplaced "=", a lone last character).
uint32_t KvBase64DecodeEx(const char* text, uint32_t length, uint8_t* out, uint32_t* outLength);

// The alphabet character of a 6-bit value ("=" for any other value), and the value of a
// character (-1 outside the alphabet).
char GetB64Char(int32_t value);
int32_t GetB64Index(int32_t character);

// Writes the text and a NUL; *length (capacity in) becomes the characters + 1. A capacity
// below z + (n - z) * 138 / 100 + 2 (z leading zero bytes) gives 0xE0600005 with *length
// unchanged.
uint32_t KvBase58Encode(const uint8_t* in, uint32_t n, char* out, uint32_t* length);
