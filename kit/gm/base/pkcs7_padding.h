// PKCS#7 padding over 16-byte blocks, the one implementation behind the kit's padding functions
// (the exported AddPadding family and the kit's drav_c_utils_*_P5_padding): 1 to 16
// bytes after the data, each holding their count.
#pragma once

#include <cstdint>

namespace gm {

constexpr uint32_t kPadBlock = 16;

// The length with its padding (the next multiple of 16 above length), or false when that does
// not fit 32 bits.
bool PaddedLength(uint32_t length, uint32_t* padded);

// Fills buffer[length..padded) with the pad bytes; padded as PaddedLength gave it.
void WritePadding(uint8_t* buffer, uint32_t length, uint32_t padded);

// The length without the padding when the last byte p lies in 1..16, p <= length and the p - 1
// bytes before it equal p; else -1 (also for an empty input). It reads the last 16 bytes (or all
// there are) whatever p says, so that the time taken tells nothing about the pad.
int64_t UnpaddedLength(const uint8_t* data, uint32_t length);

}  // namespace gm
