// The exported names for PKCS#7 padding over 16-byte blocks (gm/base/pkcs7_padding.h) beside
// the national algorithms. Lengths in and out follow their rule: on input the capacity of the
// output, on output the bytes written (or needed, for a null output).
#pragma once

#include <cstdint>

#include "drav_export.h"

// Appends 1 to 16 bytes of value pad = 16 - (inLen mod 16). 0; 1 for a null input (with data)
// or length; 24 when the padded length does not fit 32 bits; 25 for a short output.
DRAV_EXPORT uint32_t AddPadding(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);

// Copies the data without its padding; does not check the pad bytes themselves (callers run
// CheckPaddingValidity first). 58 when there is no pad length to take (empty input, or a last
// byte above the length); 25 for a short output.
DRAV_EXPORT uint32_t RemovePadding(const uint8_t* in, uint32_t inLen, uint8_t* out,
                                   uint32_t* outLen);

// 0 when the last byte p lies in 1..16, p <= inLen and the p - 1 bytes before it equal p;
// else 58 (1 for a null input of some length). The check takes the same time whatever the pad
// holds.
DRAV_EXPORT uint32_t CheckPaddingValidity(const uint8_t* in, uint32_t inLen);
