#pragma once
// Whole-file and partial-file helpers over the standard I/O streams.
//
// Files these functions create are readable and writable by their owner only. Functions that
// replace a file's content write a temporary file beside it and rename it over the old one,
// so a crash leaves either the old or the new content, never a mix.

#include <cstdint>

#include "platform/base/KvResult.h"
#include <cstdio>

uint32_t KvFileIsExistA(const char* path);
uint32_t KvFileOpenA(FILE** out, const char* path, const char* mode);
uint32_t KvFileClose(FILE** stream);
// Writes at the end (append = 1) or at the start of the stream.
uint32_t kvFileWrite(FILE* stream, const void* data, uint32_t n, int32_t append);
uint32_t KvFileWriteA(const char* path, const void* data, int32_t n, int32_t append);
// Reads the whole file into a new buffer of length + 1 bytes ending in 0 (KvMemFree).
uint32_t KvFileReadA(const char* path, uint8_t** out, uint32_t* length);
uint32_t KvFileReadPartA(const char* path, uint32_t offset, void* buffer, uint32_t n);
// Overwrites n bytes at offset of an existing file, extending it with zeros when needed.
uint32_t KvFileWritePartA(const char* path, uint32_t offset, const void* data, uint32_t n);
// Creates one directory; the system error number on failure.
uint32_t kv_create_dirA(const char* path);
// Creates the file (or directory) and the parents named before each '\' in the path.
uint32_t KvFileCreateA(const char* path, int32_t isDirectory);
