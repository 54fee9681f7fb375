#pragma once
// The kit's output rule for caller buffers: a null buffer asks for the needed size (written
// through the length pointer, result 0); a capacity below the needed size gets nothing but the
// needed size and DRAV_E_BUFFER_TOO_SMALL; otherwise the bytes are copied and their count
// written back. Texts count their terminating NUL in the needed size.

#include <cstddef>
#include <cstdint>

// `size` bytes of `data` into buffer by the rule above; sizes beyond 32 bits are refused with
// DRAV_E_MEMORY, as nothing that large can be described by the length word.
uint32_t drav_c_putBytes(const void* data, size_t size, void* buffer, uint32_t* length);

// The text and its NUL by the same rule; the length written back on success is the text
// length without the NUL when `countNul` is false.
uint32_t drav_c_putText(const char* text, size_t textLen, char* buffer, uint32_t* length,
                        bool countNul);
