#pragma once
// Random bytes from the kernel (getrandom), for the driver's own padding.

#include <cstddef>
#include <cstdint>

// Fills `n` bytes; false when the kernel gives none (the buffer is then wiped).
bool Skf2RandomBytes(uint8_t* out, size_t n);
// Fills `n` bytes none of which is zero.
bool Skf2RandomNonZero(uint8_t* out, size_t n);
