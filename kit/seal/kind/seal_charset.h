#pragma once
// UTF-8 seal texts as GB2312, for applications that want it.

#include "drav_export.h"

// A NUL-terminated UTF-8 text as a new NUL-terminated GB2312 text, released with
// DRAV_C_MALLOC_FREE; null for a null text, a text that does not convert, or short memory.
DRAV_EXPORT char* Utf8ToGb2312(const char* text);
