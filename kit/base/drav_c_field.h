#pragma once
// The kit's records keep texts in fixed fields (names of 260 bytes, a vid of 16, a keySN of 64).
// A text that does not fit with its NUL is refused, never cut and never written past the field.

#include <cstddef>
#include <cstring>

// Copies text and its NUL into a field of `capacity` bytes; false, with the field emptied, when
// text is null or too long.
inline bool drav_c_copyField(char* field, size_t capacity, const char* text) {
    if (capacity == 0) {
        return false;
    }
    field[0] = '\0';
    if (text == nullptr) {
        return false;
    }
    const size_t n = strnlen(text, capacity);
    if (n >= capacity) {
        return false;
    }
    std::memcpy(field, text, n + 1);
    return true;
}

template <size_t N>
bool drav_c_copyField(char (&field)[N], const char* text) {
    return drav_c_copyField(field, N, text);
}
