#pragma once
// Padding schemes for the RSA, symmetric and secure-channel code.

#include <cstdint>

// Padding scheme codes of KvPadding and KvPaddingRemove.
constexpr uint32_t KV_PAD_ZERO_LEFT = 0;   // zeros in front, to a total length
constexpr uint32_t KV_PAD_PKCS1_SIGN = 1;  // 00 01 FF.. 00 data, to a total length
constexpr uint32_t KV_PAD_PKCS1_ENC = 2;   // 00 02 random non-zero.. 00 data
constexpr uint32_t KV_PAD_TYPE9 = 9;       // 00 09 FF.. 00 data
constexpr uint32_t KV_PAD_PKCS5 = 5;       // p bytes of value p, to a block multiple
constexpr uint32_t KV_PAD_ISO7816 = 128;   // 80 00.., to a block multiple

// Minimum filler that the removal of schemes 1, 2 and 9 accepts.
constexpr uint32_t KV_PAD_PKCS1_MIN_FILLER = 8;

// Where the data of a PKCS#1 v1.5 type-2 block (00 02, at least 8 non-zero filler bytes, 00,
// data) starts, or 0 when the padding is broken. The time taken depends on the length alone:
// after an RSA decryption, where the padding broke must not be visible to the sender.
uint32_t KvPaddingPkcs1Type2Start(const uint8_t* block, uint32_t length);

// Pads n bytes of data. b is the total length (schemes 0, 1, 2, 9) or the block size (5, 128).
// A null output only reports the length; the output may be the data buffer itself; the
// length pointer may be null. 0, KV_ERR_INVALID_PARAM for bad arguments, or KV_ERR_RANDOM
// when scheme 2 cannot draw its filler.
uint32_t KvPadding(const uint8_t* data, uint32_t n, uint32_t scheme, uint32_t b, uint8_t* output,
                   int32_t* outputLength);

// Removes the padding of a scheme. The result is delivered by the output-buffer convention:
// *outputLength is the capacity on input; a null output asks for the size. With both output
// and length pointer null the padding is only checked. KV_ERR_INVALID_PARAM for bad arguments
// or lengths, KV_ERR_INVALID_DATA for broken padding, KV_ERR_BUFFER_TOO_SMALL for a short
// output.
uint32_t KvPaddingRemove(const uint8_t* padded, uint32_t length, uint32_t scheme, uint32_t size,
                         uint8_t* output, uint32_t* outputLength);
