#pragma once
// A token's serial text: eight decimal digits, the last eight of its 32-bit serial number
// written with ten digits; the SKF layer's name for the token.

#include <cstdint>

#include "skf2/usb/ZrTransport.h"

constexpr int SKF2_SERIAL_TEXT_LEN = 8;

// Reads the serial record (a NUL-terminated text, then the serial number, little-endian) and
// writes the last four BCD bytes of its ten decimal digits; 0, or -1 when the record cannot
// be read or holds no number.
int ZQ_GET_BCDSN(zr_handle* h, uint8_t bcd[4]);

// The first `count` (1..4) bytes as a little-endian number in ten decimal digits, packed two
// to a byte (first digit in the high nibble): five BCD bytes, of which the last `outCount` are
// written; a larger `outCount` gets the five at its end behind zeros. 0, or -1.
int Trans2BCD(const uint8_t* bytes, int count, int outCount, uint8_t* out);

// Lower-case hexadecimal of n bytes, NUL-terminated; returns 2n (0 when n < 1, writing only
// the NUL).
int HextoStr(const uint8_t* bytes, char* text, int n);
