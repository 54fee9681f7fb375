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

// Creates a new file that only its owner may read and write (O_EXCL, mode 0600) and writes the
// bytes: 0; DRAV_E_HOST_FILE_OPEN when the file exists or cannot be created (an existing file
// is left as it is); DRAV_E_HOST_FILE_WRITE when the write is short or the file does not close
// cleanly. For files that hold keys.
uint32_t drav_c_utils_writeNewPrivateFile(const char* path, const unsigned char* data,
                                          uint32_t length);
