#pragma once
// PKCS#1 v1.5 blocks (RFC 8017) for the card's raw RSA operations.
//
// Encoding: 00 01 FF..FF 00 data (block type 1, signatures) or 00 02 PS 00 data (type 2,
// encryption; PS are non-zero random bytes from the kernel), k bytes in all; -1 when the data
// is longer than k - 11 or the random source fails.
//
// Decoding (the out buffer holds at least blockLen - 11 bytes): the block must have the
// expected length and at least 11 bytes, start 00 01 or 00 02, and carry at least eight
// padding bytes before the 00 that ends them; type 1 padding bytes must all be FF. Type 2
// blocks come from a private-key operation, so they are checked without branching on their
// content until the verdict. 0, or -1.

#include <cstdint>

int Encode_PriEncryptDataEx(uint8_t* block, const uint8_t* data, int dataLen, int k);
int Encode_PubEncryptDataEx(uint8_t* block, const uint8_t* data, int dataLen, int k);

int Decode_PubDataBlockEx(uint8_t* data, int* dataLen, const uint8_t* block, int blockLen,
                          int expectedLen);
int Decode_PriDataBlockEx(uint8_t* data, int* dataLen, const uint8_t* block, int blockLen,
                          int expectedLen);
