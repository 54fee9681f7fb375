#include "platform/base/KvMem.h"

#include <cstdlib>
#include <cstring>

uint32_t KvGetReturnCount(const void* src, uint32_t count, void* dst, uint32_t* length,
                          uint32_t elemSize) {
    if (length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (dst == nullptr) {
        *length = count;
        return KV_OK;
    }
    if (*length < count) {
        *length = count;
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    if (count != 0 && src != nullptr) {
        std::memmove(dst, src, static_cast<size_t>(count) * elemSize);
    }
    *length = count;
    return KV_OK;
}

uint32_t KvGetReturnData(const void* src, uint32_t count, void* dst, uint32_t* length) {
    return KvGetReturnCount(src, count, dst, length, 1);
}

uint32_t KvGetReturnString(const char* src, uint32_t textLen, char* dst, uint32_t* length) {
    if (length == nullptr || textLen == UINT32_MAX) {  // no room to count the NUL
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t needed = textLen + 1;
    if (dst == nullptr) {
        *length = needed;
        return KV_OK;
    }
    if (*length < needed) {
        *length = needed;
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    if (textLen != 0 && src != nullptr) {
        std::memmove(dst, src, textLen);
    }
    dst[textLen] = '\0';
    *length = needed;
    return KV_OK;
}

uint32_t KvMemAlloc(void** out, const void* src, uint32_t n) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // calloc(0) may return null; one byte keeps "allocated" distinguishable from "failed".
    void* p = std::calloc(n == 0 ? 1 : n, 1);
    if (p == nullptr) {
        *out = nullptr;
        return KV_ERR_NO_MEMORY;
    }
    if (src != nullptr && n != 0) {
        std::memcpy(p, src, n);
    }
    *out = p;
    return KV_OK;
}

uint32_t KvMemRealloc(void** buffer, uint32_t* length, uint32_t n) {
    if (buffer == nullptr || length == nullptr || n == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    if (*buffer == nullptr) {
        uint32_t rc = KvMemAlloc(buffer, nullptr, n);
        if (rc == KV_OK) {
            *length = n;
        }
        return rc;
    }
    if (*length < n) {
        void* p = std::realloc(*buffer, n);
        if (p == nullptr) {
            return KV_ERR_NO_MEMORY;
        }
        std::memset(p, 0, n);
        *buffer = p;
    }
    *length = n;
    return KV_OK;
}

void KvMemFree(void** buffer) {
    if (buffer == nullptr) {
        return;
    }
    std::free(*buffer);
    *buffer = nullptr;
}

bool KvMemEqualConst(const void* a, const void* b, size_t n) {
    const auto* x = static_cast<const volatile uint8_t*>(a);
    const auto* y = static_cast<const volatile uint8_t*>(b);
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i) {
        diff |= static_cast<uint8_t>(x[i] ^ y[i]);
    }
    return diff == 0;
}

void KvMemSafeClear(void* buffer, uint32_t n) {
    if (buffer == nullptr || n == 0) {
        return;
    }
    // glibc's clearing that the compiler may not drop; a byte-wise volatile loop costs more
    // than the cipher work on short messages, which clear key schedules on every call.
    explicit_bzero(buffer, n);
}

void KvMemSet(void* buffer, uint8_t value, uint64_t n) {
    if (buffer == nullptr || n == 0) {
        return;
    }
    volatile uint8_t* p = static_cast<volatile uint8_t*>(buffer);
    do {
        for (uint64_t i = 0; i < n; ++i) {
            p[i] = value;
        }
    } while (p[0] != value);
}

uint32_t KvMemCpy(void* dst, uint64_t dstSize, const void* src, uint64_t srcLen) {
    if (srcLen == 0) {
        return KV_OK;
    }
    if (dst == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (src == nullptr) {
        std::memset(dst, 0, dstSize);
        return KV_ERR_INVALID_DATA;
    }
    if (dstSize < srcLen) {
        std::memset(dst, 0, dstSize);
        return KV_ERR_INVALID_LENGTH;
    }
    std::memmove(dst, src, srcLen);
    return KV_OK;
}

uint32_t KvMemCmpValue(const void* buffer, uint8_t value, uint32_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] != value) {
            return 0xFFFFFFFF;
        }
    }
    return 0;
}

void KvMemRev(void* buffer, uint32_t n) {
    if (buffer == nullptr || n < 2) {
        return;
    }
    uint8_t* p = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0, j = n - 1; i < j; ++i, --j) {
        uint8_t t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

void KvMemRevCpy(const void* src, void* dst, uint32_t n) {
    if (src == nullptr || dst == nullptr) {
        return;
    }
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    if (s == d) {
        KvMemRev(d, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        d[i] = s[n - 1 - i];
    }
}

void KvMemXor(const void* src, void* buffer, uint32_t n) {
    if (src == nullptr || buffer == nullptr) {
        return;
    }
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* b = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < n; ++i) {
        b[i] ^= s[i];
    }
}

void KvMemNeg(void* buffer, uint32_t n) {
    if (buffer == nullptr) {
        return;
    }
    uint8_t* b = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(~b[i]);
    }
}

void* KvEndianConvert(void* buffer, uint16_t width, uint32_t length) {
    if (buffer == nullptr || width == 0 || length == 0 || length % width != 0) {
        return nullptr;
    }
    uint8_t* p = static_cast<uint8_t*>(buffer);
    if (width == 1) {
        return buffer;
    }
    for (uint32_t off = 0; off < length; off += width) {
        KvMemRev(p + off, width);
    }
    return p + length;
}

void KvStringReplaceChar(const char* src, char* dst) {
    if (src == nullptr || dst == nullptr) {
        return;
    }
    size_t i = 0;
    for (; src[i] != '\0'; ++i) {
        dst[i] = (src[i] == '/' || src[i] == '\\') ? 'A' : src[i];
    }
    dst[i] = '\0';
}
