#pragma once
// MD5 (RFC 1321) of one message; the PIN transformations use it.

#include <cstdint>

// Writes the 16-byte digest of `len` bytes; the working state is wiped afterwards.
void MDString(const uint8_t* data, int len, uint8_t digest[16]);
