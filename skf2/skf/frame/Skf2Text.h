#pragma once
// Names and texts of the SKF interface: NUL-terminated, bounded.

#include <cstddef>
#include <cstring>

#include "gmt0016/gmt0016.h"

// A name of 1 to `max` characters: SAR_OK; a null name gives `nullCode`, an empty or longer
// one `lengthCode`.
inline ULONG Skf2CheckName(const char* name, size_t max, ULONG nullCode, ULONG lengthCode) {
    if (name == nullptr) {
        return nullCode;
    }
    const size_t n = strnlen(name, max + 1);
    return n == 0 || n > max ? lengthCode : SAR_OK;
}

// Copies at most `capacity` - 1 characters of `text` and a NUL.
inline void Skf2CopyText(char* field, size_t capacity, const char* text) {
    const size_t n = strnlen(text, capacity - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

// True when a fixed field holds exactly `text` (NUL-terminated within the field).
inline bool Skf2SameText(const char* field, size_t capacity, const char* text) {
    const size_t n = strnlen(field, capacity);
    return n < capacity && strnlen(text, capacity) == n && memcmp(field, text, n) == 0;
}
