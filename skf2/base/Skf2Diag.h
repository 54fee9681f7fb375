#pragma once
// The driver's diagnostic lines: a failed card step and the like, one line each, on standard
// error. Standard output belongs to the application (a program that prints a key or a
// signature there must get nothing else mixed into it).

#include <cstdarg>
#include <cstdio>

__attribute__((format(printf, 1, 2))) inline void Skf2Diag(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
