#pragma once
// Logging entry points. The libraries write no logs: every function here does nothing.

#include <cstdint>
#include <cwchar>

void KvLogInit();
void KvLogFinal();
void KvLogEx(const char* format, ...) __attribute__((format(printf, 1, 2)));
void KvLogExW(const wchar_t* format, ...);
void KvLogByteArrayEx(const char* title, const void* data, uint32_t n);
uint32_t KvLogSetParam(uint32_t level, const char* target);
