#pragma once
// Bounded memory and text functions: they never write beyond the stated capacity and always
// terminate what they write. Results 1/0 mean done/not done. Capacities count the unit of the
// text (bytes or wide units) and include the terminator. Wide text is wchar_t (UTF-32).

#include <cstdarg>
#include <cstdint>
#include <cwchar>

int KvMemCopy(void* dst, uint64_t dstSize, const void* src, uint64_t length);
int KvWMemCopy(wchar_t* dst, uint64_t dstSize, const wchar_t* src, uint64_t length);
int KvMemMove(void* dst, uint64_t dstSize, const void* src, uint64_t length);
int KvWMemMove(wchar_t* dst, uint64_t dstSize, const wchar_t* src, uint64_t length);
int KvMemCmp(const void* left, int32_t leftLen, const void* right, int32_t rightLen);
int KvMemICmp(const void* left, int32_t leftLen, const void* right, int32_t rightLen);

uint32_t KvStrlen(const char* text);
uint32_t KvWcslen(const wchar_t* text);
uint32_t KvStrnlen(const char* text, uint32_t max);
uint32_t KvWcsnlen(const wchar_t* text, uint32_t max);
char* KvStrTok(char* text, const char* delimiters, char** save);

int KvStrCopy(char* dst, uint32_t capacity, const char* src);
int KvWcsCopy(wchar_t* dst, uint32_t capacity, const wchar_t* src);
int KvStrCat(char* dst, uint32_t capacity, const char* src);
int KvWcsCat(wchar_t* dst, uint32_t capacity, const wchar_t* src);
int KvStrVPrintf(char* buffer, uint32_t capacity, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int KvStrPrintf(char* buffer, uint32_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Unlike the narrow form, returns 1 also when the text was cut (the last unit is then 0).
int KvWcsVPrintf(wchar_t* buffer, uint32_t capacity, const wchar_t* format, va_list args);
int KvWcsPrintf(wchar_t* buffer, uint32_t capacity, const wchar_t* format, ...);

int KvStrCmp(const char* left, const char* right);
int KvStrICmp(const char* left, const char* right);
int KvWcsCmp(const wchar_t* left, const wchar_t* right);
int KvWcsICmp(const wchar_t* left, const wchar_t* right);
char* KvStrUpper(char* text, uint32_t max);
char* KvStrLower(char* text, uint32_t max);
wchar_t* KvWcsUpper(wchar_t* text, uint32_t max);
wchar_t* KvWcsLower(wchar_t* text, uint32_t max);
