// Whole-file reading and writing for the national algorithms: the exported helpers of their
// interface, and the forms their own file functions (SM2 certificates, SM4 files) use.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "drav_export.h"
#include "gm/base/gm_secure_bytes.h"

namespace gm {

// The largest file these functions read (256 MiB).
constexpr uint64_t kMaxFileSize = 268435456;

// Reads the whole file: 0; 1 null path; 2 cannot be sized, opened or read; 3 larger than
// kMaxFileSize; 4 no memory.
uint32_t ReadWholeFile(const char* path, SecureBytes& out);

// Creates or truncates the file (mode applies to a new file) and writes data in one piece:
// 0, or 2 when it cannot be created or written, in which case no partial file is left.
uint32_t WriteWholeFile(const char* path, const uint8_t* data, size_t length, mode_t mode);

}  // namespace gm

// 64-bit size of a file: 0; 1 null argument; 2 the file's status cannot be read.
DRAV_EXPORT uint32_t GetFileLength(const char* path, uint64_t* length);

// The whole file in a new buffer, freed with FreeFileInMemoryBuffer (its size is the file's
// length, GetFileLength): codes as gm::ReadWholeFile.
DRAV_EXPORT uint32_t ReadFileIntoMemoryBuffer(const char* path, uint8_t** buffer);

// 0, or 1 for a null buffer.
DRAV_EXPORT uint32_t FreeFileInMemoryBuffer(uint8_t* buffer);
