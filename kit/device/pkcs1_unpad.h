#pragma once
// Removal of the PKCS#1 v1.5 encryption padding (type 2) from the raw block a token's RSA
// decryption returns.

#include <cstddef>
#include <cstdint>

// Checks block (blockLength bytes, the RSA block without its leading zero) for the modulus
// length: blockLength + 1 == modulusLength, first byte 0x02, a zero byte after at least 8
// non-zero padding bytes; copies the message after the zero into out (capacity bytes at most).
// The message length, or -1 when any test fails.
int l_padding_check_PKCS1_type_2(unsigned char* out, int capacity, const unsigned char* block,
                                 uint32_t blockLength, uint32_t modulusLength);

// Decodes the RSA block of `size` bytes in place (its first byte, the leading zero, is not
// examined): the message moves to the start of the buffer and its length is written; 0, or -1
// with the buffer unchanged.
int l_P1unpad(unsigned char* buffer, size_t size, size_t* length);
