#pragma once
// Seal texts between code pages, through iconv: the vendor record's GBK seal name into UTF-8,
// and UTF-8 into GB2312 for applications that want it.

#include <cstddef>
#include <string>

#include "drav_export.h"

// The bytes converted; false when a byte sequence is not valid in the source code page or a
// character has no counterpart in the target one (nothing is dropped silently).
bool drav_c_sealConvert(const char* from, const char* to, const std::string& text,
                        std::string* converted);

// A NUL-terminated UTF-8 text as a new NUL-terminated GB2312 text, released with
// DRAV_C_MALLOC_FREE; null for a null text, a text that does not convert, or short memory.
DRAV_EXPORT char* Utf8ToGb2312(const char* text);
