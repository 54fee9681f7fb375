/*
 * Converts between byte arrays and 16-bit or 32-bit integers in a stated byte order, rotates words
 * and reverses buffers. The loads and stores work byte by byte, so the result does not depend on
 * the host's byte order and the pointers need no alignment.
 */
#pragma once
// Byte order and rotations for the driver's own cryptography and command builders.

#include <cstddef>
#include <cstdint>

inline uint32_t Skf2Rotl32(uint32_t x, unsigned n) {
    // A shift by 32 is undefined for a 32-bit value, so counts of 0 and 32 return x unchanged.
    n &= 31;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

inline uint32_t Skf2Load32Be(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void Skf2Store32Be(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint16_t Skf2Load16Le(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline void Skf2Store16Le(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline uint32_t Skf2Load32Le(const uint8_t* p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void Skf2Store32Le(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Reverses n bytes in place (the card keeps RSA numbers least significant byte first).
inline void Skf2Reverse(uint8_t* p, size_t n) {
    // The indexes close in from both ends and a middle byte stays put. Testing i + 1 < j keeps j
    // from dropping below zero when n is 0.
    for (size_t i = 0, j = n; i + 1 < j; ++i) {
        --j;
        const uint8_t t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}
