#pragma once
// Message buffering shared by the hash cores built on a 64-byte block function.

#include <cstdint>
#include <cstring>

// Feeds `length` bytes to `compress(blocks, count)`, which consumes whole 64-byte blocks.
// `buffer` holds `used` bytes of a partial block before the call and the unconsumed tail
// after it; the result is the tail's length.
template <typename CompressBlocks>
uint32_t KvFeedBlocks64(uint8_t* buffer, uint32_t used, const uint8_t* in, uint64_t length,
                        CompressBlocks compress) {
    if (used != 0) {
        const uint32_t take = 64 - used;
        if (length < take) {
            std::memcpy(buffer + used, in, length);
            return used + static_cast<uint32_t>(length);
        }
        std::memcpy(buffer + used, in, take);
        compress(buffer, 1);
        in += take;
        length -= take;
    }
    const uint64_t whole = length / 64;
    if (whole != 0) {
        compress(in, whole);
        in += whole * 64;
    }
    const uint32_t rest = static_cast<uint32_t>(length % 64);
    if (rest != 0) {
        std::memcpy(buffer, in, rest);
    }
    return rest;
}
