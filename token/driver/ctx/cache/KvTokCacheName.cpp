// Naming, freshness and time stamps of the shared token cache, and the bounded name fields its
// records share with the token context.

#include <cstdio>
#include <cstring>

#include "platform/os/KvOs.h"
#include "platform/base/KvString.h"
#include "driver/ctx/cache/KvTokCache.h"

size_t KvTokFieldLen(const char* field, size_t width) {
    return strnlen(field, width);
}

bool KvTokFieldEq(const char* field, size_t width, const char* name) {
    const size_t length = strnlen(name, width);
    return length < width && KvTokFieldLen(field, width) == length &&
           memcmp(field, name, length) == 0;
}

void KvTokFieldSet(char* field, size_t width, const char* name) {
    memset(field, 0, width);
    if (name != nullptr) {
        memcpy(field, name, strnlen(name, width - 1));
    }
}

uint32_t KvTokCacheName(uint32_t tokenType, const uint8_t* serial, uint32_t serialLen, char* buffer,
                        uint32_t size) {
    if (buffer == nullptr || size == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    memset(buffer, 0, size);
    const char* format = tokenType == 2   ? "VEVAZAZ_630_%s"
                         : tokenType == 1 ? "DUVIRIRI_630_%s"
                                          : nullptr;
    if (format == nullptr) {
        return KV_ERR_NOT_SUPPORTED;
    }
    char hex[512] = {};
    uint32_t hexLen = sizeof(hex);
    const uint32_t rc = KvHexToAscA(serial, serialLen, hex, &hexLen);
    if (rc != 0) {
        return rc;
    }
    const int written = snprintf(buffer, size, format, hex);
    if (written < 0 || static_cast<uint32_t>(written) >= size) {
        memset(buffer, 0, size);
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    return 0;
}

bool KvTokCacheIsFresh(uint64_t lastUse) {
    if (lastUse == KV_TOK_NEVER) {
        return false;
    }
    const uint64_t now = KvOsGetTickCount64();
    // A time ahead of the clock (another process's clock base) counts as fresh.
    return lastUse > now || now - lastUse <= KV_TOK_FRESH_MS;
}

void KvTokStampTime(uint64_t* lastUse, uint64_t* pid) {
    *pid = KvOsGetCurrentPid();
    const uint64_t now = KvOsGetTickCount64();
    if (*lastUse == KV_TOK_NEVER || now >= *lastUse) {
        *lastUse = now;
    }
}

void KvTokCacheTouch(BlkTokenShmTag* header) {
    KvTokStampTime(&header->lastUse, &header->pid);
}

uint32_t KvTokCacheCheckReset(uint64_t* resetWord) {
    *resetWord = 1;
    return 0;
}
