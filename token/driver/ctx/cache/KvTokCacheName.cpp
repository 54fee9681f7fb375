// Naming and time stamps of the shared token cache, and the bounded name fields its
// records share with the token context.

#include <cstdio>
#include <cstring>

#include "platform/os/KvOs.h"
#include "platform/base/KvString.h"
#include "driver/ctx/cache/KvTokCache.h"

// Measures, compares and fills fixed-width name fields without running past their width, and
// builds the shared object's name and the header's time stamp. The comparisons share one length
// rule, in which a field without a NUL counts as full, so records and token name lists are read
// alike.
size_t KvTokFieldLen(const char* field, size_t width) {
    return strnlen(field, width);
}

bool KvTokFieldEq(const char* field, size_t width, const char* name) {
    const size_t length = strnlen(name, width);
    // A name of width or more characters matches nothing, not even its own cut form. In a 33-byte
    // field the longest name that can match has 32 characters.
    return length < width && KvTokFieldLen(field, width) == length &&
           memcmp(field, name, length) == 0;
}

bool KvTokNameListed(const uint8_t* names, uint32_t length, const char* field, size_t width) {
    for (uint32_t at = 0; at < length && names[at] != 0;) {
        const auto* entry = reinterpret_cast<const char*>(names + at);
        const size_t n = strnlen(entry, length - at);
        if (n == KvTokFieldLen(field, width) && memcmp(entry, field, n) == 0) {
            return true;
        }
        // Steps over the name and its NUL. A last name without a NUL puts the position one past
        // length, which ends the loop.
        at += static_cast<uint32_t>(n) + 1;
    }
    return false;
}

void KvTokFieldSet(char* field, size_t width, const char* name) {
    // The field is cleared first, so name must not point into it; a null name leaves it empty.
    // Width must be at least 1, as width - 1 would wrap.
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
    // snprintf returns the full length without the NUL: 12 prefix characters and 32 hex digits
    // give 44 and need 45 bytes. A cut name is wiped, since it could match another serial's.
    if (written < 0 || static_cast<uint32_t>(written) >= size) {
        memset(buffer, 0, size);
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    return 0;
}

void KvTokStampTime(uint64_t* lastUse, uint64_t* pid) {
    *pid = KvOsGetCurrentPid();
    const uint64_t now = KvOsGetTickCount64();
    // The stamp does not move backwards: 5000 stays when the tick count is 4000. KV_TOK_NEVER, the
    // largest value, needs its own test or it would never be replaced.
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
