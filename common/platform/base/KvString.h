#pragma once
// Text utilities: hexadecimal text, id/name tables, code-page conversion, wildcard matching,
// the program directory and USB vendor/product ids in device paths.

#include <cstdint>
#include <cwchar>

// Id/name table entry; a table ends with an entry whose name is empty.
struct BlkIdNameTag {
    uint32_t id;
    char name[32];
};

// Id/value table entry; a table ends with {-1, -1}.
struct BlkIdValueTag {
    int32_t id;
    int32_t value;
};

// Code pages known to the conversion functions (0 also means UTF-8).
constexpr int32_t KV_CP_GB18030 = 54936;
constexpr int32_t KV_CP_BIG5 = 950;
constexpr int32_t KV_CP_UTF8 = 65001;

constexpr uint32_t KV_MAX_PATH = 4096;

uint32_t KvHex2Asc(const uint8_t* bytes, uint32_t n, char* out);
uint32_t KvHex2AscNoZeroLeading(const uint8_t* bytes, uint32_t n, char* out);
uint32_t KvHexToAscA(const uint8_t* bytes, uint32_t n, char* out, uint32_t* length);
uint32_t KvHexToAscW(const uint8_t* bytes, uint32_t n, wchar_t* out, uint32_t* length);
uint32_t KvAscToHexA(const char* text, int32_t length, uint8_t* out, uint32_t* count);
uint32_t KvAscToHexW(const wchar_t* text, int32_t length, uint8_t* out, uint32_t* count);
uint32_t KvAsc2Hex(const char* text, uint8_t* out);
int KvIsHexrStringA(const char* text, int32_t length);
int KvIsHexStringW(const wchar_t* text, int32_t length);

const char* KvStrTrimLeftA(const char* text);
const wchar_t* KvStrTrimLeftW(const wchar_t* text);
const char* KvStrFindOneOfCharA(const char* text, const char* set);
const wchar_t* KvStrFindOneOfCharW(const wchar_t* text, const wchar_t* set);
uint32_t KvStrGetOneLineLengthA(const char* text);
uint32_t KvStrGetOneLineLengthW(const wchar_t* text);

const char* KvFindNameViaId(uint32_t id, const BlkIdNameTag* table);
uint32_t KvFindIdViaName(const char* name, const BlkIdNameTag* table);
int32_t KvFindValueViaId(int32_t id, const BlkIdValueTag* table);
int32_t KvFindIdViaValue(int32_t value, const BlkIdValueTag* table);

uint32_t KvChar2Char(const char* text, char* out, uint32_t* length);
uint32_t KvMultiByteToMultiByte(const char* text, int32_t srcCodePage, int32_t dstCodePage,
                                char* out, uint32_t* length);
uint32_t KvMultiByteToWideChar(const char* text, int32_t codePage, wchar_t* out, int32_t* length);
uint32_t KvWideCharToMultiByte(const wchar_t* text, int32_t codePage, char* out, int32_t* length);

int KvStrMatchLen(const char* pattern, int32_t patternLen, const char* text, int32_t textLen,
                  int32_t fold);
int KvStrMatch(const char* pattern, const char* text, int32_t fold);

// Writes the running program's directory with a trailing '/'; out holds KV_MAX_PATH bytes.
uint32_t KvGetCurrentPath(char* out);
int KvGetVidPidFromName(const char* path, uint32_t* id);
