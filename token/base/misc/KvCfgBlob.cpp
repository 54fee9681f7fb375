#include "base/misc/KvCfgBlob.h"

#include <cstring>

#include "platform/base/KvMem.h"

namespace {

// The two list formats: a key of 4 bytes (record id) or 1 byte (column) before the u32
// length.
struct ListFormat {
    uint32_t keySize;
    uint32_t header() const { return keySize + 4; }
};

constexpr ListFormat kRecords{4};
constexpr ListFormat kColumns{1};

uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void WriteLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint32_t KeyOf(ListFormat f, const uint8_t* item) {
    return f.keySize == 4 ? ReadLe32(item) : item[0];
}

// The item of the key that lies wholly inside the list, with its size.
const uint8_t* Find(ListFormat f, const uint8_t* list, uint32_t length, uint32_t key,
                    uint32_t* itemSize) {
    if (list == nullptr) {
        return nullptr;
    }
    uint32_t pos = 0;
    while (length - pos >= f.header()) {
        const uint8_t* item = list + pos;
        const uint32_t valueLen = ReadLe32(item + f.keySize);
        if (valueLen > length - pos - f.header()) {
            return nullptr;  // runs past the list: neither this nor anything after is an item
        }
        if (KeyOf(f, item) == key) {
            *itemSize = f.header() + valueLen;
            return item;
        }
        pos += f.header() + valueLen;
    }
    return nullptr;
}

// Whether the list is a run of whole items and nothing else.
bool WellFormed(ListFormat f, const uint8_t* list, uint32_t length) {
    uint32_t pos = 0;
    while (length - pos >= f.header()) {
        const uint32_t valueLen = ReadLe32(list + pos + f.keySize);
        if (valueLen > length - pos - f.header()) {
            return false;
        }
        pos += f.header() + valueLen;
    }
    return pos == length;
}

uint32_t MakeItem(ListFormat f, uint32_t key, const uint8_t* bytes, uint32_t length,
                  uint8_t** out) {
    const uint32_t size = length + f.header();
    if (out == nullptr) {
        return size;
    }
    *out = nullptr;
    void* block = nullptr;
    if (length > UINT32_MAX - f.header() || (bytes == nullptr && length != 0) ||
        KvMemAlloc(&block, nullptr, size) != KV_OK) {
        return size;
    }
    auto* item = static_cast<uint8_t*>(block);
    if (f.keySize == 4) {
        WriteLe32(item, key);
    } else {
        item[0] = static_cast<uint8_t>(key);
    }
    WriteLe32(item + f.keySize, length);
    if (length != 0) {
        std::memcpy(item + f.header(), bytes, length);
    }
    *out = item;
    return size;
}

uint32_t Replace(ListFormat f, const uint8_t* list, uint32_t length, uint32_t key,
                 const uint8_t* value, uint32_t valueLen, uint8_t** out) {
    if (out == nullptr) {
        return 0;
    }
    *out = nullptr;
    if (list == nullptr) {
        length = 0;
    }
    // An item written after broken bytes could never be found again.
    if (!WellFormed(f, list, length)) {
        return 0;
    }
    uint8_t* item = nullptr;
    uint32_t itemSize = 0;
    if (value != nullptr) {
        itemSize = MakeItem(f, key, value, valueLen, &item);
        if (item == nullptr) {
            return 0;
        }
    }
    uint32_t oldSize = 0;
    const uint8_t* old = Find(f, list, length, key, &oldSize);
    const uint32_t before = old != nullptr ? static_cast<uint32_t>(old - list) : length;
    const uint32_t after = old != nullptr ? length - before - oldSize : 0;
    const uint64_t total = static_cast<uint64_t>(before) + itemSize + after;
    void* block = nullptr;
    if (total != 0 && total <= UINT32_MAX &&
        KvMemAlloc(&block, nullptr, static_cast<uint32_t>(total)) == KV_OK) {
        auto* p = static_cast<uint8_t*>(block);
        if (before != 0) {
            std::memcpy(p, list, before);
        }
        if (itemSize != 0) {
            std::memcpy(p + before, item, itemSize);
        }
        if (after != 0) {
            std::memcpy(p + before + itemSize, old + oldSize, after);
        }
        *out = p;
    }
    void* temp = item;
    KvMemFree(&temp);
    return *out != nullptr ? static_cast<uint32_t>(total) : 0;
}

}  // namespace

const uint8_t* KvCfgFindRecord(const uint8_t* list, uint32_t length, uint32_t id) {
    uint32_t size = 0;
    return Find(kRecords, list, length, id, &size);
}

const uint8_t* KvCfgFindColumn(const uint8_t* list, uint32_t length, uint8_t column) {
    uint32_t size = 0;
    return Find(kColumns, list, length, column, &size);
}

uint32_t KvCfgMakeRecordItem(uint32_t id, const uint8_t* bytes, uint32_t length, uint8_t** out) {
    return MakeItem(kRecords, id, bytes, length, out);
}

uint32_t KvCfgMakeColumnItem(uint8_t column, const uint8_t* bytes, uint32_t length, uint8_t** out) {
    return MakeItem(kColumns, column, bytes, length, out);
}

uint32_t KvCfgReplaceRecord(const uint8_t* list, uint32_t length, uint32_t id, const uint8_t* value,
                            uint32_t valueLen, uint8_t** out) {
    return Replace(kRecords, list, length, id, value, valueLen, out);
}

uint32_t KvCfgReplaceColumn(const uint8_t* list, uint32_t length, uint8_t column,
                            const uint8_t* value, uint32_t valueLen, uint8_t** out) {
    return Replace(kColumns, list, length, column, value, valueLen, out);
}

uint32_t KvCfgParseRef(const char* text, char* name, uint32_t capacity) {
    if (text == nullptr || text[0] != '$' || text[1] != '(') {
        return KV_ERR_INVALID_PARAM;
    }
    const char* start = text + 2;
    uint32_t n = 0;
    for (; start[n] != ')'; ++n) {
        const char c = start[n];
        if (c == '\0' || c == '$' || c == '(') {
            return KV_ERR_INVALID_PARAM;
        }
    }
    if (n == 0) {
        return KV_OK;
    }
    if (n > capacity || name == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    std::memcpy(name, start, n);
    return KV_OK;
}

const char* KvStrFindChar(const char* text, char c) {
    if (text == nullptr || c == '\0') {
        return nullptr;
    }
    return std::strchr(text, c);
}
