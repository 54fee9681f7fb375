#pragma once
// Memory helpers and the output-buffer convention.
//
// Output-buffer convention: a null destination asks for the needed size (written to the
// length, result 0); a destination whose capacity is too small gets nothing, the length is
// set to the needed size and the result is KV_ERR_BUFFER_TOO_SMALL; otherwise the data is
// copied and its length written. Text lengths count the terminating NUL.

#include <cstddef>
#include <cstdint>

#include "platform/base/KvResult.h"

uint32_t KvGetReturnCount(const void* src, uint32_t count, void* dst, uint32_t* length,
                          uint32_t elemSize);
uint32_t KvGetReturnData(const void* src, uint32_t count, void* dst, uint32_t* length);
uint32_t KvGetReturnString(const char* src, uint32_t textLen, char* dst, uint32_t* length);

uint32_t KvMemAlloc(void** out, const void* src, uint32_t n);
// Grows *buffer to n bytes; a grown block is zero-filled, its old content is not kept.
uint32_t KvMemRealloc(void** buffer, uint32_t* length, uint32_t n);
void KvMemFree(void** buffer);

// Clearing that the compiler cannot drop; used for PINs, keys and UI payloads.
void KvMemSafeClear(void* buffer, uint32_t n);
// Equality in time that depends on n alone, never on where the bytes first differ: for MACs,
// authentication parameters, PINs and key checks, which an early exit would leak byte by byte.
bool KvMemEqualConst(const void* a, const void* b, size_t n);
void KvMemSet(void* buffer, uint8_t value, uint64_t n);

uint32_t KvMemCpy(void* dst, uint64_t dstSize, const void* src, uint64_t srcLen);
uint32_t KvMemCmpValue(const void* buffer, uint8_t value, uint32_t n);
void KvMemRev(void* buffer, uint32_t n);
void KvMemRevCpy(const void* src, void* dst, uint32_t n);
void KvMemXor(const void* src, void* buffer, uint32_t n);
void KvMemNeg(void* buffer, uint32_t n);
void* KvEndianConvert(void* buffer, uint16_t width, uint32_t length);
void KvStringReplaceChar(const char* src, char* dst);
