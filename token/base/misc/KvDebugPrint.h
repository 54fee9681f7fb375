#pragma once
// Debug output on the standard output. Never pass secrets (PINs, keys) to these.

#include <cstdint>

// The text followed by the value as eight upper-case hexadecimal digits.
void KvPrintHex32(const char* text, uint32_t value);
void KvPrintText(const char* text);
// The title (at most 511 bytes) on a line of its own, then the bytes as upper-case hex pairs,
// 32 bytes a line.
void KvHexDump(const char* title, const uint8_t* bytes, uint32_t count);
