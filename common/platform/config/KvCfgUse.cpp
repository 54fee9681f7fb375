#include "platform/config/KvCfgUse.h"

#include <cstring>

#include "platform/config/KvCfgTree.h"
#include "platform/base/KvMem.h"
#include "platform/os/KvOs.h"
#include "platform/base/KvSafeStr.h"

namespace {

constexpr uint32_t kRawTextArea = 2048;       // a stored text is read with 2,047 bytes of room
constexpr uint32_t kRefValueCapacity = 1024;  // room for the value of one reference
constexpr uint32_t kMinWorkBuffer = 1024;
constexpr uint32_t kMaxPasses = 5;  // bounds nested and self-referring texts
constexpr char kRefOpen[] = "$(0x";
constexpr uint32_t kRefOpenLen = sizeof kRefOpen - 1;

uint32_t CfgTypeWidth(uint32_t type) {
    switch (type) {
        case KV_CFG_TYPE_U1:
            return 1;
        case KV_CFG_TYPE_U2:
            return 2;
        case KV_CFG_TYPE_U4:
            return 4;
        default:
            return 0;
    }
}

// Reads a number id of any width; the caller has checked the id's type.
uint32_t CfgGetNumber(const BlkCfgTag* handle, uint32_t id, uint32_t* value) {
    uint8_t bytes[4] = {};
    uint32_t len = sizeof bytes;
    uint32_t rc = KvCfgGetValue(handle, id, bytes, &len);
    if (rc == KV_ERR_BUFFER_TOO_SMALL) {
        return KV_ERR_INVALID_DATA;  // a number cannot be wider than 32 bits
    }
    if (rc != KV_OK) {
        return rc;
    }
    if (len != CfgTypeWidth(KvCfgIdType(id))) {
        return KV_ERR_INVALID_DATA;
    }
    *value = CfgLoadLe(bytes, len);
    return KV_OK;
}

// Reads a number id that must be of exactly the given type.
template <typename T>
uint32_t CfgGetExact(const BlkCfgTag* handle, uint32_t id, uint32_t type, T* value) {
    if (value == nullptr || KvCfgIdType(id) != type) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t v = 0;
    uint32_t rc = CfgGetNumber(handle, id, &v);
    if (rc == KV_OK) {
        *value = static_cast<T>(v);
    }
    return rc;
}

// Appends to a fixed buffer, keeping room for the NUL; remembers when something did not fit.
struct CfgWriter {
    char* buf;
    uint32_t capacity;
    uint32_t len;
    bool overflow;

    void Put(const char* text, size_t n) {
        if (overflow || n > capacity - 1 - len) {
            overflow = true;
            return;
        }
        std::memcpy(buf + len, text, n);
        len += static_cast<uint32_t>(n);
    }
};

int CfgHexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The id written between "$(0x" and ")": hex digits only, the last eight count, none is id 0.
bool CfgParseRefId(const char* digits, const char* end, uint32_t* id) {
    uint32_t v = 0;
    for (const char* p = digits; p < end; ++p) {
        const int d = CfgHexDigit(*p);
        if (d < 0) {
            return false;
        }
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *id = v;
    return true;
}

// The text that replaces a reference: a text in the handle's column, or a number in decimal.
// Byte strings are never shown, so they, missing ids and unreadable values leave the reference.
bool CfgRefText(const BlkCfgTag* handle, uint32_t id, char* text, uint32_t* textLen) {
    const uint32_t type = KvCfgIdType(id);
    if (type == KV_CFG_TYPE_TEXT) {
        uint32_t len = kRefValueCapacity;
        if (KvCfgGetValue(handle, id, text, &len) != KV_OK) {
            return false;
        }
        text[len] = '\0';
        *textLen = KvStrnlen(text, len);
        return true;
    }
    uint32_t value = 0;
    if (CfgTypeWidth(type) == 0 || CfgGetNumber(handle, id, &value) != KV_OK) {
        return false;
    }
    KvStrPrintf(text, kRefValueCapacity, "%d", static_cast<int32_t>(value));
    *textLen = KvStrlen(text);
    return true;
}

// One left-to-right pass over `in`; returns how many references it replaced.
uint32_t CfgExpandPass(const BlkCfgTag* handle, const char* in, CfgWriter* w) {
    uint32_t replaced = 0;
    const char* p = in;
    while (*p != '\0') {
        const char* ref = std::strstr(p, kRefOpen);
        if (ref == nullptr) {
            w->Put(p, std::strlen(p));
            break;
        }
        w->Put(p, ref - p);
        const char* digits = ref + kRefOpenLen;
        const char* close = std::strchr(digits, ')');
        if (close == nullptr) {
            w->Put(ref, std::strlen(ref));
            break;
        }
        uint32_t refId = 0;
        if (!CfgParseRefId(digits, close, &refId)) {
            w->Put(ref, kRefOpenLen);
            p = digits;
            continue;
        }
        char value[kRefValueCapacity + 1];
        uint32_t valueLen = 0;
        if (CfgRefText(handle, refId, value, &valueLen)) {
            w->Put(value, valueLen);
            ++replaced;
        } else {
            w->Put(ref, close + 1 - ref);
        }
        p = close + 1;
    }
    return replaced;
}

}  // namespace

uint32_t KvLang2CfgLang(uint32_t langId, uint8_t* column) {
    if (column == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    switch (langId) {
        case 0:
            *column = KV_CFG_LANG_ZH_CN;
            break;
        case 2:
            *column = KV_CFG_LANG_ZH_TW;
            break;
        default:
            *column = KV_CFG_LANG_EN;
            break;
    }
    return KV_OK;
}

uint32_t KvCfgInit(const uint8_t* records, uint32_t length, BlkCfgTag** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (records == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkCfgTreeTag* tree = nullptr;
    uint32_t rc = CfgTreeParse(records, length, &tree);
    if (rc != KV_OK) {
        return rc;
    }
    void* handle = nullptr;
    if ((rc = KvMemAlloc(&handle, nullptr, sizeof(BlkCfgTag))) != KV_OK) {
        CfgTreeDestroy(&tree);
        return rc;
    }
    *out = static_cast<BlkCfgTag*>(handle);
    (*out)->tree = tree;
    uint32_t osLanguage = 0;
    KvOsGetLanguage(&osLanguage);
    KvLang2CfgLang(osLanguage, &(*out)->lang);
    return KV_OK;
}

uint32_t KvCfgInitTable(const uint8_t* table, BlkCfgTag** out) {
    if (table == nullptr) {
        if (out != nullptr) {
            *out = nullptr;
        }
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t length = static_cast<uint32_t>(table[0]) << 24 |
                            static_cast<uint32_t>(table[1]) << 16 |
                            static_cast<uint32_t>(table[2]) << 8 | table[3];
    return KvCfgInit(table + 4, length, out);
}

uint32_t KvCfgRelease(BlkCfgTag* handle) {
    if (handle != nullptr) {
        CfgTreeDestroy(&handle->tree);
        void* p = handle;
        KvMemFree(&p);
    }
    return KV_OK;
}

uint32_t KvCfgSetLangId(BlkCfgTag* handle, uint32_t langId) {
    if (handle == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return KvLang2CfgLang(langId, &handle->lang);
}

uint32_t KvCfgGetValue(const BlkCfgTag* handle, uint32_t id, void* out, uint32_t* length) {
    if (handle == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t type = KvCfgIdType(id);
    // Values other than texts live in column 0.
    const uint32_t column = type == KV_CFG_TYPE_TEXT ? handle->lang : 0;
    uint32_t stored = 0;
    uint32_t rc = CfgTreeGetValue(handle->tree, KvCfgIdGroup(id), KvCfgIdIndex(id), column, &stored,
                                  out, length);
    if (rc != KV_OK) {
        return rc;
    }
    return stored == type ? KV_OK : KV_ERR_INVALID_DATA;
}

uint32_t KvCfgGetU4(const BlkCfgTag* handle, uint32_t id, uint32_t* value) {
    if (value == nullptr || CfgTypeWidth(KvCfgIdType(id)) == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    return CfgGetNumber(handle, id, value);
}

uint32_t KvCfgGetU2(const BlkCfgTag* handle, uint32_t id, uint16_t* value) {
    return CfgGetExact(handle, id, KV_CFG_TYPE_U2, value);
}

uint32_t KvCfgGetU1(const BlkCfgTag* handle, uint32_t id, uint8_t* value) {
    return CfgGetExact(handle, id, KV_CFG_TYPE_U1, value);
}

uint32_t KvCfgGetString(const BlkCfgTag* handle, uint32_t id, char* out, uint32_t* length) {
    if (handle == nullptr || length == nullptr || KvCfgIdType(id) != KV_CFG_TYPE_TEXT) {
        return KV_ERR_INVALID_PARAM;
    }
    char raw[kRawTextArea];
    uint32_t rawLen = kRawTextArea - 1;
    uint32_t rc = KvCfgGetValue(handle, id, raw, &rawLen);
    if (rc != KV_OK) {
        return rc;
    }
    raw[rawLen] = '\0';
    const uint32_t textLen = KvStrnlen(raw, rawLen);
    const uint32_t size = textLen * 2 > kMinWorkBuffer ? textLen * 2 : kMinWorkBuffer;

    void* work[2] = {nullptr, nullptr};
    if ((rc = KvMemAlloc(&work[0], nullptr, size)) != KV_OK ||
        (rc = KvMemAlloc(&work[1], nullptr, size)) != KV_OK) {
        KvMemFree(&work[0]);
        return rc;
    }
    const char* text = raw;
    uint32_t len = textLen;
    for (uint32_t pass = 0; pass < kMaxPasses; ++pass) {
        CfgWriter w{static_cast<char*>(work[pass % 2]), size, 0, false};
        const uint32_t replaced = CfgExpandPass(handle, text, &w);
        if (w.overflow) {
            rc = KV_ERR_BUFFER_TOO_SMALL;
            break;
        }
        w.buf[w.len] = '\0';
        text = w.buf;
        len = w.len;
        if (replaced == 0) {
            break;
        }
    }
    if (rc == KV_OK) {
        rc = KvGetReturnString(text, len, out, length);
    }
    KvMemFree(&work[0]);
    KvMemFree(&work[1]);
    return rc;
}
