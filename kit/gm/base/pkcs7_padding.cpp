/*
 * Sizes, writes and checks padding: WritePadding relies on the total from PaddedLength, and
 * UnpaddedLength collects every mismatch before it decides.
 */
#include "gm/base/pkcs7_padding.h"

#include <cstring>
#include <limits>

namespace gm {

bool PaddedLength(uint32_t length, uint32_t* padded) {
    // Up to 16 bytes are added, so the sum cannot wrap; length 16 gives 32, a whole extra block.
    if (length > std::numeric_limits<uint32_t>::max() - kPadBlock) {
        return false;
    }
    *padded = length + (kPadBlock - length % kPadBlock);
    return true;
}

void WritePadding(uint8_t* buffer, uint32_t length, uint32_t padded) {
    std::memset(buffer + length, static_cast<int>(padded - length), padded - length);
}

int64_t UnpaddedLength(const uint8_t* data, uint32_t length) {
    if (data == nullptr || length == 0) {
        return -1;
    }
    const uint32_t p = data[length - 1];
    uint32_t bad = static_cast<uint32_t>(p == 0) | static_cast<uint32_t>(p > kPadBlock) |
                   static_cast<uint32_t>(p > length);
    const uint32_t span = length < kPadBlock ? length : kPadBlock;
    // With p = 3 only i = 1 and 2 count, though all of span is read.
    for (uint32_t i = 1; i < span; ++i) {
        const uint32_t inPad = static_cast<uint32_t>(i < p);
        bad |= inPad & static_cast<uint32_t>(data[length - 1 - i] != p);
    }
    return bad != 0 ? -1 : static_cast<int64_t>(length - p);
}

}  // namespace gm
