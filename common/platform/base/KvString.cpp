#include "platform/base/KvString.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <unistd.h>

#include <utility>

#include "platform/base/KvMem.h"
#include "platform/base/KvSafeStr.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

int HexValue(uint32_t c) {
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<int>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<int>(c - 'A' + 10);
    }
    return -1;
}

template <typename Ch>
uint32_t HexToAsc(const uint8_t* bytes, uint32_t n, Ch* out, uint32_t* length) {
    if (bytes == nullptr || n == 0 || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t needed = 2 * n + 1;
    if (out == nullptr) {
        *length = needed;
        return KV_OK;
    }
    if (*length < needed) {
        *length = needed;
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    for (uint32_t i = 0; i < n; ++i) {
        out[2 * i] = static_cast<Ch>(kHexDigits[bytes[i] >> 4]);
        out[2 * i + 1] = static_cast<Ch>(kHexDigits[bytes[i] & 0x0F]);
    }
    out[2 * n] = 0;
    *length = needed;
    return KV_OK;
}

template <typename Ch>
uint32_t AscToHex(const Ch* text, int32_t length, uint8_t* out, uint32_t* count) {
    if (text == nullptr || count == nullptr || length == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t n = 0;
    if (length < 0) {
        while (text[n] != 0) {
            ++n;
        }
        if (n == 0) {
            return KV_ERR_INVALID_PARAM;
        }
    } else {
        n = static_cast<uint32_t>(length);
    }
    if (n % 2 != 0) {
        return KV_ERR_INVALID_DATA;
    }
    if (out == nullptr) {
        *count = n / 2;
        return KV_OK;
    }
    *count = 0;
    for (uint32_t i = 0; i < n; i += 2) {
        const int hi = HexValue(static_cast<uint32_t>(text[i]));
        const int lo = HexValue(static_cast<uint32_t>(text[i + 1]));
        if (hi < 0 || lo < 0) {
            return KV_ERR_INVALID_DATA;
        }
        out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
        ++*count;
    }
    return KV_OK;
}

template <typename Ch>
int IsHexString(const Ch* text, int32_t length) {
    if (text == nullptr || length == 0) {
        return 0;
    }
    for (int32_t i = 0; length < 0 ? text[i] != 0 : i < length; ++i) {
        if (HexValue(static_cast<uint32_t>(text[i])) < 0) {
            return 0;
        }
    }
    return 1;
}

template <typename Ch>
const Ch* FindOneOf(const Ch* text, const Ch* set) {
    if (text == nullptr || set == nullptr) {
        return nullptr;
    }
    for (; *text != 0; ++text) {
        for (const Ch* s = set; *s != 0; ++s) {
            if (*s == *text) {
                return text;
            }
        }
    }
    return nullptr;
}

template <typename Ch>
uint32_t OneLineLength(const Ch* text) {
    uint32_t n = 0;
    if (text != nullptr) {
        while (text[n] != 0 && text[n] != '\n' && text[n] != '\r') {
            ++n;
        }
    }
    return n;
}

const char* CodeSetName(int32_t codePage) {
    switch (codePage) {
        case 0:
        case KV_CP_UTF8:
            return "UTF-8";
        case KV_CP_GB18030:
            return "GB18030";
        case KV_CP_BIG5:
            return "CP950";
        default:
            return nullptr;
    }
}

const char kWideCodeSet[] = "UTF-32LE";

// One iconv pass over the whole input; *written receives the output bytes produced.
uint32_t IconvConvert(const char* from, const char* to, const void* input, size_t inLen, void* out,
                      size_t outCap, size_t* written) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return KV_ERR_INVALID_PARAM;
    }
    // iconv takes a non-const input pointer, so it works on a copy.
    char stackArea[4096];
    void* heapArea = nullptr;
    char* work = stackArea;
    if (inLen >= sizeof(stackArea)) {
        uint32_t rc = KvMemAlloc(&heapArea, input, static_cast<uint32_t>(inLen));
        if (rc != KV_OK) {
            iconv_close(cd);
            return rc;
        }
        work = static_cast<char*>(heapArea);
    } else {
        std::memcpy(stackArea, input, inLen);
    }
    char* inPtr = work;
    size_t inLeft = inLen;
    char* outPtr = static_cast<char*>(out);
    size_t outLeft = outCap;
    const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    const int err = errno;
    uint32_t rc = KV_OK;
    if (r == static_cast<size_t>(-1) || inLeft != 0) {
        rc = (r == static_cast<size_t>(-1) && err == E2BIG) ? KV_ERR_BUFFER_TOO_SMALL
                                                            : KV_ERR_INVALID_DATA;
    }
    *written = outCap - outLeft;
    iconv_close(cd);
    KvMemFree(&heapArea);
    return rc;
}

// Bytes of a converted narrow text up to its terminator.
uint32_t NarrowLen(const char* out, size_t written) {
    uint32_t n = 0;
    while (n < written && out[n] != '\0') {
        ++n;
    }
    return n;
}

struct Matcher {
    const char* p;
    int32_t m;
    const char* t;
    int32_t n;
    bool fold;

    char Fold(char c) const {
        return fold ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
    }

    bool RestIsStars(int32_t pi) const {
        for (; pi < m; ++pi) {
            if (p[pi] != '*') {
                return false;
            }
        }
        return true;
    }

    // Matches one set starting after '[' at *pi against c; leaves *pi after the set.
    bool MatchSet(int32_t* pi, char c) const {
        int32_t k = *pi;
        bool negate = false;
        if (k < m && p[k] == '^') {
            negate = true;
            ++k;
        }
        bool hit = false;
        while (k < m && p[k] != ']') {
            if (p[k] == '\\' && k + 1 < m) {
                hit = hit || p[k + 1] == c;
                k += 2;
            } else if (k + 2 < m && p[k + 1] == '-' && p[k + 2] != ']') {
                char lo = Fold(p[k]);
                char hi = Fold(p[k + 2]);
                if (static_cast<unsigned char>(lo) > static_cast<unsigned char>(hi)) {
                    std::swap(lo, hi);
                }
                const unsigned char fc = static_cast<unsigned char>(Fold(c));
                hit = hit || (fc >= static_cast<unsigned char>(lo) &&
                              fc <= static_cast<unsigned char>(hi));
                k += 3;
            } else {
                hit = hit || Fold(p[k]) == Fold(c);
                ++k;
            }
        }
        *pi = k < m ? k + 1 : k;  // a set left open is closed at the end of the pattern
        return hit != negate;
    }

    bool Match(int32_t pi, int32_t ti) const {
        while (pi < m) {
            const char pc = p[pi];
            if (pc == '*') {
                while (pi < m && p[pi] == '*') {
                    ++pi;
                }
                if (pi == m) {
                    return true;
                }
                for (int32_t start = ti; start < n; ++start) {
                    if (Match(pi, start)) {
                        return true;
                    }
                }
                return false;
            }
            if (ti >= n) {
                return false;
            }
            const char c = t[ti];
            if (pc == '?') {
                ++pi;
            } else if (pc == '[') {
                ++pi;
                if (!MatchSet(&pi, c)) {
                    return false;
                }
            } else if (pc == '\\') {
                const char lit = pi + 1 < m ? p[pi + 1] : '\\';
                if (Fold(lit) != Fold(c)) {
                    return false;
                }
                pi += pi + 1 < m ? 2 : 1;
            } else {
                if (Fold(pc) != Fold(c)) {
                    return false;
                }
                ++pi;
            }
            ++ti;
            if (ti == n) {
                return RestIsStars(pi);
            }
        }
        return ti == n;
    }
};

}  // namespace

uint32_t KvHex2Asc(const uint8_t* bytes, uint32_t n, char* out) {
    uint32_t length = 2 * n + 1;
    if (n == 0) {
        out[0] = '\0';
        return 0;
    }
    HexToAsc(bytes, n, out, &length);
    return 2 * n;
}

uint32_t KvHex2AscNoZeroLeading(const uint8_t* bytes, uint32_t n, char* out) {
    uint32_t skip = 0;
    while (skip < n && bytes[skip] == 0) {
        ++skip;
    }
    return KvHex2Asc(bytes + skip, n - skip, out);
}

uint32_t KvHexToAscA(const uint8_t* bytes, uint32_t n, char* out, uint32_t* length) {
    return HexToAsc(bytes, n, out, length);
}

uint32_t KvHexToAscW(const uint8_t* bytes, uint32_t n, wchar_t* out, uint32_t* length) {
    return HexToAsc(bytes, n, out, length);
}

uint32_t KvAscToHexA(const char* text, int32_t length, uint8_t* out, uint32_t* count) {
    return AscToHex(text, length, out, count);
}

uint32_t KvAscToHexW(const wchar_t* text, int32_t length, uint8_t* out, uint32_t* count) {
    return AscToHex(text, length, out, count);
}

uint32_t KvAsc2Hex(const char* text, uint8_t* out) {
    if (text == nullptr || out == nullptr) {
        return 0;
    }
    uint32_t written = 0;
    for (size_t i = 0; text[i] != '\0'; i += 2) {
        const int hi = HexValue(static_cast<unsigned char>(text[i]));
        int lo = 0;
        if (text[i + 1] != '\0') {
            lo = HexValue(static_cast<unsigned char>(text[i + 1]));
        }
        out[written++] = static_cast<uint8_t>((hi < 0 ? 0 : hi) << 4 | (lo < 0 ? 0 : lo));
        if (text[i + 1] == '\0') {
            break;
        }
    }
    return written;
}

int KvIsHexrStringA(const char* text, int32_t length) {
    return IsHexString(text, length);
}
int KvIsHexStringW(const wchar_t* text, int32_t length) {
    return IsHexString(text, length);
}

// Only control characters and the space are passed over: bytes of multi-byte characters are
// text, not white space.
const char* KvStrTrimLeftA(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    while (*text > 0 && *text <= 32) {
        ++text;
    }
    return text;
}

const wchar_t* KvStrTrimLeftW(const wchar_t* text) {
    if (text == nullptr) {
        return nullptr;
    }
    while (*text > 0 && *text <= 32) {
        ++text;
    }
    return text;
}

const char* KvStrFindOneOfCharA(const char* text, const char* set) {
    return FindOneOf(text, set);
}
const wchar_t* KvStrFindOneOfCharW(const wchar_t* text, const wchar_t* set) {
    return FindOneOf(text, set);
}
uint32_t KvStrGetOneLineLengthA(const char* text) {
    return OneLineLength(text);
}
uint32_t KvStrGetOneLineLengthW(const wchar_t* text) {
    return OneLineLength(text);
}

const char* KvFindNameViaId(uint32_t id, const BlkIdNameTag* table) {
    for (; table != nullptr && table->name[0] != '\0'; ++table) {
        if (table->id == id) {
            return table->name;
        }
    }
    return nullptr;
}

uint32_t KvFindIdViaName(const char* name, const BlkIdNameTag* table) {
    for (; table != nullptr && name != nullptr && table->name[0] != '\0'; ++table) {
        if (std::strcmp(table->name, name) == 0) {
            return table->id;
        }
    }
    return 0xFFFFFFFF;
}

int32_t KvFindValueViaId(int32_t id, const BlkIdValueTag* table) {
    for (; table != nullptr && !(table->id == -1 && table->value == -1); ++table) {
        if (table->id == id) {
            return table->value;
        }
    }
    return -1;
}

int32_t KvFindIdViaValue(int32_t value, const BlkIdValueTag* table) {
    for (; table != nullptr && !(table->id == -1 && table->value == -1); ++table) {
        if (table->value == value) {
            return table->id;
        }
    }
    return -1;
}

uint32_t KvChar2Char(const char* text, char* out, uint32_t* length) {
    return KvGetReturnString(text, KvStrlen(text), out, length);
}

uint32_t KvMultiByteToMultiByte(const char* text, int32_t srcCodePage, int32_t dstCodePage,
                                char* out, uint32_t* length) {
    const char* from = CodeSetName(srcCodePage);
    const char* to = CodeSetName(dstCodePage);
    if (from == nullptr || to == nullptr || text == nullptr || text[0] == '\0' ||
        length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t textLen = KvStrlen(text);
    if (srcCodePage == dstCodePage) {
        return KvGetReturnData(text, textLen + 1, out, length);
    }
    const uint32_t bound = 4 * textLen + 4;
    if (out == nullptr) {
        *length = bound;
        return KV_OK;
    }
    size_t written = 0;
    const uint32_t rc = IconvConvert(from, to, text, textLen + 1, out, *length, &written);
    if (rc == KV_OK) {
        *length = NarrowLen(out, written) + 1;
    } else if (rc == KV_ERR_BUFFER_TOO_SMALL) {
        *length = bound;
    }
    return rc;
}

uint32_t KvMultiByteToWideChar(const char* text, int32_t codePage, wchar_t* out, int32_t* length) {
    const char* from = CodeSetName(codePage);
    if (from == nullptr || text == nullptr || text[0] == '\0' || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t textLen = KvStrlen(text);
    const int32_t bound = static_cast<int32_t>(textLen + 1);
    if (out == nullptr) {
        *length = bound;
        return KV_OK;
    }
    const size_t capacity = *length > 0 ? static_cast<size_t>(*length) * sizeof(wchar_t) : 0;
    size_t written = 0;
    const uint32_t rc =
        IconvConvert(from, kWideCodeSet, text, textLen + 1, out, capacity, &written);
    if (rc == KV_OK) {
        *length = static_cast<int32_t>(KvWcsnlen(out, static_cast<uint32_t>(written / 4))) + 1;
    } else if (rc == KV_ERR_BUFFER_TOO_SMALL) {
        *length = bound;
    }
    return rc;
}

uint32_t KvWideCharToMultiByte(const wchar_t* text, int32_t codePage, char* out, int32_t* length) {
    const char* to = CodeSetName(codePage);
    if (to == nullptr || text == nullptr || text[0] == 0 || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t wideLen = KvWcslen(text);
    const int32_t bound = static_cast<int32_t>(4 * wideLen + 4);
    if (out == nullptr) {
        *length = bound;
        return KV_OK;
    }
    const size_t capacity = *length > 0 ? static_cast<size_t>(*length) : 0;
    size_t written = 0;
    const uint32_t rc = IconvConvert(kWideCodeSet, to, text, (wideLen + 1) * sizeof(wchar_t), out,
                                     capacity, &written);
    if (rc == KV_OK) {
        *length = static_cast<int32_t>(NarrowLen(out, written)) + 1;
    } else if (rc == KV_ERR_BUFFER_TOO_SMALL) {
        *length = bound;
    }
    return rc;
}

int KvStrMatchLen(const char* pattern, int32_t patternLen, const char* text, int32_t textLen,
                  int32_t fold) {
    if (pattern == nullptr || text == nullptr) {
        return 0;
    }
    const Matcher matcher{pattern, patternLen < 0 ? 0 : patternLen, text, textLen < 0 ? 0 : textLen,
                          fold != 0};
    return matcher.Match(0, 0) ? 1 : 0;
}

int KvStrMatch(const char* pattern, const char* text, int32_t fold) {
    if (pattern == nullptr || text == nullptr) {
        return 0;
    }
    return KvStrMatchLen(pattern, static_cast<int32_t>(KvStrlen(pattern)), text,
                         static_cast<int32_t>(KvStrlen(text)), fold);
}

uint32_t KvGetCurrentPath(char* out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    char link[KV_MAX_PATH];
    const ssize_t n = readlink("/proc/self/exe", link, sizeof(link));
    if (n <= 0 || n >= static_cast<ssize_t>(KV_MAX_PATH - 1)) {
        return KV_ERR_NO_MEMORY;
    }
    link[n] = '\0';
    char* slash = std::strrchr(link, '/');
    if (slash == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    slash[1] = '\0';
    KvStrCopy(out, KV_MAX_PATH, link);
    return KV_OK;
}

int KvGetVidPidFromName(const char* path, uint32_t* id) {
    if (path == nullptr || id == nullptr) {
        return 0;
    }
    char lower[KV_MAX_PATH];
    KvStrCopy(lower, sizeof(lower), path);
    KvStrLower(lower, sizeof(lower));

    auto readId = [](const char* digits, uint32_t* value) {
        if (KvStrnlen(digits, 4) < 4) {
            return false;
        }
        char four[5];
        std::memcpy(four, digits, 4);
        four[4] = '\0';
        uint8_t b[2] = {0, 0};
        KvAsc2Hex(four, b);
        *value = static_cast<uint32_t>(b[0]) << 8 | b[1];
        return true;
    };

    const char* vid = std::strstr(lower, "vid_");
    uint32_t vendor = 0;
    if (vid == nullptr || !readId(vid + 4, &vendor)) {
        return 0;
    }
    *id = vendor;
    const char* pid = std::strstr(vid + 4, "pid_");
    uint32_t product = 0;
    if (pid == nullptr || !readId(pid + 4, &product)) {
        return 0;
    }
    *id = vendor << 16 | product;
    return 1;
}
