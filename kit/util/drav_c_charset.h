#pragma once
// Texts between code pages, through iconv: the GBK names tokens and seal records carry into
// UTF-8, and UTF-8 into GB2312 for applications that want it.

#include <cstdint>
#include <string>

// The bytes of `text` in code page `from` converted to code page `to` (iconv names); false when
// a byte sequence is not valid in the source code page, a character has no counterpart in the
// target one (nothing is dropped silently) or iconv does not know either code page.
bool drav_c_convertText(const char* from, const char* to, const std::string& text,
                        std::string* converted);

// The GBK text of at most `length` bytes (it ends at an earlier NUL) as NUL-terminated UTF-8 in
// `output`, which must hold 3 * length + 1 bytes (a GBK character never grows beyond that): 0,
// or -1 with an empty output for a null input or output, or a text that is not GBK.
int drav_c_gbk2utf8(char* output, const char* input, uint32_t length);
