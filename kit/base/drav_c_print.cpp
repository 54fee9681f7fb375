#include "base/drav_c_print.h"

#include <cstdarg>
#include <cstdio>

int drav_c_print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    return n;
}
