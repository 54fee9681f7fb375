#include "platform/base/KvSafeStr.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwctype>

#include "platform/base/KvMem.h"

int KvMemCopy(void* dst, uint64_t dstSize, const void* src, uint64_t length) {
    return KvMemCpy(dst, dstSize, src, length) == KV_OK ? 1 : 0;
}

int KvWMemCopy(wchar_t* dst, uint64_t dstSize, const wchar_t* src, uint64_t length) {
    return KvMemCopy(dst, dstSize * sizeof(wchar_t), src, length * sizeof(wchar_t));
}

int KvMemMove(void* dst, uint64_t dstSize, const void* src, uint64_t length) {
    if (length == 0) {
        return 1;
    }
    if (dst == nullptr || src == nullptr || dstSize < length) {
        return 0;
    }
    std::memmove(dst, src, length);
    return 1;
}

int KvWMemMove(wchar_t* dst, uint64_t dstSize, const wchar_t* src, uint64_t length) {
    return KvMemMove(dst, dstSize * sizeof(wchar_t), src, length * sizeof(wchar_t));
}

namespace {

template <typename Fold>
int CompareBytes(const void* left, int32_t leftLen, const void* right, int32_t rightLen,
                 Fold fold) {
    const bool leftEmpty = left == nullptr || leftLen <= 0;
    const bool rightEmpty = right == nullptr || rightLen <= 0;
    if (leftEmpty && rightEmpty) {
        return 0;
    }
    if (leftEmpty) {
        return -1;
    }
    if (rightEmpty) {
        return 1;
    }
    const unsigned char* l = static_cast<const unsigned char*>(left);
    const unsigned char* r = static_cast<const unsigned char*>(right);
    const int32_t n = leftLen < rightLen ? leftLen : rightLen;
    for (int32_t i = 0; i < n; ++i) {
        if (l[i] != r[i] && fold(l[i]) != fold(r[i])) {
            return static_cast<int>(l[i]) - static_cast<int>(r[i]);
        }
    }
    return leftLen - rightLen;
}

template <typename Ch>
uint32_t TextLen(const Ch* text) {
    if (text == nullptr) {
        return 0;
    }
    uint32_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

template <typename Ch>
uint32_t TextLenMax(const Ch* text, uint32_t max) {
    if (text == nullptr) {
        return 0;
    }
    uint32_t n = 0;
    while (n < max && text[n] != 0) {
        ++n;
    }
    return n;
}

template <typename Ch>
int TextCopy(Ch* dst, uint32_t capacity, const Ch* src) {
    if (dst == nullptr || src == nullptr || capacity == 0) {
        return 0;
    }
    uint32_t i = 0;
    for (; i + 1 < capacity && src[i] != 0; ++i) {
        dst[i] = src[i];
    }
    dst[i] = 0;
    return src[i] == 0 ? 1 : 0;
}

template <typename Ch>
int TextCat(Ch* dst, uint32_t capacity, const Ch* src) {
    if (dst == nullptr || src == nullptr || capacity == 0) {
        return 0;
    }
    if (src[0] == 0) {
        return 1;
    }
    const uint32_t used = TextLenMax(dst, capacity);
    if (used >= capacity) {
        return 0;  // not terminated within its capacity
    }
    return TextCopy(dst + used, capacity - used, src);
}

template <typename Ch, typename Map>
Ch* TextMapCase(Ch* text, uint32_t max, Map map) {
    if (text == nullptr || max == 0) {
        return text;
    }
    const uint32_t n = TextLenMax(text, max);
    for (uint32_t i = 0; i < n; ++i) {
        text[i] = map(text[i]);
    }
    return text;
}

// Wide units are mapped through the narrow locale tables, and only in the range they cover.
// Units -128..-1 are sign-extended bytes; they keep their value unless the table maps them.
wchar_t WideThroughNarrow(wchar_t c, int (*narrow)(int)) {
    if (c < -128 || c > 255) {
        return c;
    }
    const unsigned char byte = static_cast<unsigned char>(c);
    const int mapped = narrow(byte);
    return mapped == byte ? c : static_cast<wchar_t>(mapped);
}

}  // namespace

int KvMemCmp(const void* left, int32_t leftLen, const void* right, int32_t rightLen) {
    return CompareBytes(left, leftLen, right, rightLen, [](unsigned char c) { return c; });
}

int KvMemICmp(const void* left, int32_t leftLen, const void* right, int32_t rightLen) {
    return CompareBytes(left, leftLen, right, rightLen,
                        [](unsigned char c) { return std::toupper(c); });
}

uint32_t KvStrlen(const char* text) {
    return TextLen(text);
}
uint32_t KvWcslen(const wchar_t* text) {
    return TextLen(text);
}
uint32_t KvStrnlen(const char* text, uint32_t max) {
    return TextLenMax(text, max);
}
uint32_t KvWcsnlen(const wchar_t* text, uint32_t max) {
    return TextLenMax(text, max);
}

char* KvStrTok(char* text, const char* delimiters, char** save) {
    if (delimiters == nullptr || save == nullptr || (text == nullptr && *save == nullptr)) {
        return nullptr;
    }
    return strtok_r(text, delimiters, save);
}

int KvStrCopy(char* dst, uint32_t capacity, const char* src) {
    return TextCopy(dst, capacity, src);
}
int KvWcsCopy(wchar_t* dst, uint32_t capacity, const wchar_t* src) {
    return TextCopy(dst, capacity, src);
}
int KvStrCat(char* dst, uint32_t capacity, const char* src) {
    return TextCat(dst, capacity, src);
}
int KvWcsCat(wchar_t* dst, uint32_t capacity, const wchar_t* src) {
    return TextCat(dst, capacity, src);
}

int KvStrVPrintf(char* buffer, uint32_t capacity, const char* format, va_list args) {
    if (buffer == nullptr || format == nullptr || capacity == 0) {
        return 0;
    }
    const int n = std::vsnprintf(buffer, capacity, format, args);
    if (n >= 0 && static_cast<uint32_t>(n) < capacity) {
        return 1;
    }
    buffer[capacity - 1] = '\0';
    return 0;
}

int KvStrPrintf(char* buffer, uint32_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = KvStrVPrintf(buffer, capacity, format, args);
    va_end(args);
    return r;
}

int KvWcsVPrintf(wchar_t* buffer, uint32_t capacity, const wchar_t* format, va_list args) {
    if (buffer == nullptr || format == nullptr || capacity == 0) {
        return 0;
    }
    const int n = std::vswprintf(buffer, capacity, format, args);
    if (n < 0 || static_cast<uint32_t>(n) >= capacity) {
        buffer[capacity - 1] = 0;
    }
    return 1;
}

int KvWcsPrintf(wchar_t* buffer, uint32_t capacity, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = KvWcsVPrintf(buffer, capacity, format, args);
    va_end(args);
    return r;
}

int KvStrCmp(const char* left, const char* right) {
    return std::strcmp(left ? left : "", right ? right : "");
}
int KvStrICmp(const char* left, const char* right) {
    return strcasecmp(left ? left : "", right ? right : "");
}
int KvWcsCmp(const wchar_t* left, const wchar_t* right) {
    return std::wcscmp(left ? left : L"", right ? right : L"");
}
int KvWcsICmp(const wchar_t* left, const wchar_t* right) {
    return wcscasecmp(left ? left : L"", right ? right : L"");
}

char* KvStrUpper(char* text, uint32_t max) {
    return TextMapCase(text, max, [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
}
char* KvStrLower(char* text, uint32_t max) {
    return TextMapCase(text, max, [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
}
wchar_t* KvWcsUpper(wchar_t* text, uint32_t max) {
    return TextMapCase(text, max, [](wchar_t c) { return WideThroughNarrow(c, std::toupper); });
}
wchar_t* KvWcsLower(wchar_t* text, uint32_t max) {
    return TextMapCase(text, max, [](wchar_t c) { return WideThroughNarrow(c, std::tolower); });
}
