// Parses arbitrary bytes as a configuration table and reads every id it names, in every
// column and through every getter, so that texts with arbitrary references get expanded.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/config/KvCfgUse.h"

namespace {

uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

void ReadEverything(BlkCfgTag* h, uint32_t id) {
    static char text[4096];
    const uint32_t group = KvCfgIdGroup(id);
    const uint32_t index = KvCfgIdIndex(id);
    for (uint32_t lang : {1u, 0u, 2u}) {
        KvCfgSetLangId(h, lang);
        uint32_t len = 0;
        KvCfgGetString(h, KvCfgMakeId(group, KV_CFG_TYPE_TEXT, index), nullptr, &len);
        len = sizeof text;
        KvCfgGetString(h, KvCfgMakeId(group, KV_CFG_TYPE_TEXT, index), text, &len);
    }
    uint32_t len = sizeof text;
    KvCfgGetValue(h, id, text, &len);
    uint32_t u4 = 0;
    uint16_t u2 = 0;
    uint8_t u1 = 0;
    KvCfgGetU4(h, KvCfgMakeId(group, KV_CFG_TYPE_U4, index), &u4);
    KvCfgGetU2(h, KvCfgMakeId(group, KV_CFG_TYPE_U2, index), &u2);
    KvCfgGetU1(h, KvCfgMakeId(group, KV_CFG_TYPE_U1, index), &u1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BlkCfgTag* h = nullptr;
    if (size > UINT32_MAX || KvCfgInit(data, static_cast<uint32_t>(size), &h) != KV_OK) {
        return 0;
    }
    // The table parsed, so its records can be walked without checks.
    for (size_t pos = 0; size - pos > 8; pos += 8 + Le32(data + pos + 4)) {
        ReadEverything(h, Le32(data + pos));
    }
    KvCfgRelease(h);
    return 0;
}
