// Any bytes as a record list and as a column list: a found item lies wholly inside the list
// and has the key asked for; a list that is rewritten at all gives a list of the size the old
// and new items imply, in which the new value is found, and removing the item takes exactly
// its bytes out.
// The same bytes as text go through the id-reference reader, which copies within capacity.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/KvMem.h"
#include "base/misc/KvCfgBlob.h"

namespace {

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

using FindFn = const uint8_t* (*)(const uint8_t*, uint32_t, uint32_t);
using ReplaceFn = uint32_t (*)(const uint8_t*, uint32_t, uint32_t, const uint8_t*, uint32_t,
                               uint8_t**);

const uint8_t* FindRecord(const uint8_t* l, uint32_t n, uint32_t key) {
    return KvCfgFindRecord(l, n, key);
}
const uint8_t* FindColumn(const uint8_t* l, uint32_t n, uint32_t key) {
    return KvCfgFindColumn(l, n, static_cast<uint8_t>(key));
}
uint32_t ReplaceRecord(const uint8_t* l, uint32_t n, uint32_t key, const uint8_t* v, uint32_t vn,
                       uint8_t** out) {
    return KvCfgReplaceRecord(l, n, key, v, vn, out);
}
uint32_t ReplaceColumn(const uint8_t* l, uint32_t n, uint32_t key, const uint8_t* v, uint32_t vn,
                       uint8_t** out) {
    return KvCfgReplaceColumn(l, n, static_cast<uint8_t>(key), v, vn, out);
}

// The size of a found item, checked to lie inside the list with the key asked for.
uint32_t CheckedItem(const uint8_t* list, uint32_t n, const uint8_t* item, uint32_t header,
                     uint32_t key) {
    if (item < list || item + header > list + n) {
        std::abort();
    }
    const uint32_t valueLen = Le32(item + header - 4);
    const uint32_t found = header == 8 ? Le32(item) : item[0];
    if (static_cast<uint64_t>(item - list) + header + valueLen > n || found != key) {
        std::abort();
    }
    return header + valueLen;
}

void Check(const uint8_t* list, uint32_t n, uint32_t header, uint32_t key, FindFn find,
           ReplaceFn replace) {
    const uint8_t* old = find(list, n, key);
    const uint32_t oldSize = old != nullptr ? CheckedItem(list, n, old, header, key) : 0;
    static const uint8_t kValue[] = {0xA5, 0x5A, 0x00};
    uint8_t* out = nullptr;
    const uint32_t size = replace(list, n, key, kValue, sizeof kValue, &out);
    if (out == nullptr && size == 0) {
        return;  // a broken list is not rewritten
    }
    if (out == nullptr || size != n - oldSize + header + sizeof kValue) {
        std::abort();
    }
    const uint8_t* item = find(out, size, key);
    if (item == nullptr || CheckedItem(out, size, item, header, key) != header + sizeof kValue ||
        std::memcmp(item + header, kValue, sizeof kValue) != 0) {
        std::abort();
    }
    void* block = out;
    KvMemFree(&block);
    out = nullptr;
    const uint32_t removed = replace(list, n, key, nullptr, 0, &out);
    if (removed != n - oldSize || (removed != 0) != (out != nullptr)) {
        std::abort();
    }
    block = out;
    KvMemFree(&block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1 << 16)) {
        return 0;
    }
    const uint32_t key = Le32(data);
    const uint8_t* list = data + 4;
    const auto n = static_cast<uint32_t>(size - 4);
    Check(list, n, 8, key, FindRecord, ReplaceRecord);
    Check(list, n, 5, key & 0xFF, FindColumn, ReplaceColumn);

    const std::string text(reinterpret_cast<const char*>(data), size);
    const uint32_t capacity = data[0] % 32;
    std::vector<char> name(capacity + 1, '\x7F');
    if (KvCfgParseRef(text.c_str(), name.data(), capacity) == KV_OK) {
        const char* close = std::strchr(text.c_str(), ')');
        if (close == nullptr || static_cast<uint32_t>(close - text.c_str() - 2) > capacity) {
            std::abort();
        }
    }
    if (name[capacity] != '\x7F') {
        std::abort();
    }
    return 0;
}
