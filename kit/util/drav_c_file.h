#pragma once
// Whole host files.

#include <cstdint>

// Writes the file's size through length and, with a buffer, the whole file into it. The
// incoming *length is the buffer's capacity (the size a query gave): a file that does not fit,
// a file that cannot be opened or a short read gives -1 (0xFFFFFFFF); 0 on success.
uint32_t drav_c_utils_readFile(const char* path, unsigned char* buffer, uint32_t* length);

// Creates or truncates the file and writes the bytes: 0, or -1 when the file cannot be opened,
// the write is short or the file does not close cleanly.
int drav_c_utils_writeFile(const char* path, const unsigned char* data, uint32_t length);
