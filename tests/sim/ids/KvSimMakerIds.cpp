#include "KvSimMakerIds.h"

#include <cstdio>
#include <cstdlib>

#include "platform/config/KvCfgTable.h"
#include "platform/config/KvCfgUse.h"
#include "base/KvEditionProfile.h"

namespace KvSim {

namespace {

BlkSimMakerIdsTag ReadIds() {
    BlkCfgTag* cfg = nullptr;
    uint32_t ids[8] = {};
    uint32_t count = sizeof(ids) / sizeof(ids[0]);
    if (KvCfgInitTable(g_pu1ConfigProjVELTO, &cfg) == KV_OK) {
        KvParseDeviceIdLists(cfg, 1, ids, &count, nullptr, nullptr, nullptr, nullptr);
        KvCfgRelease(cfg);
    } else {
        count = 0;
    }
    // Both entries share the maker's vendor id; anything else is a broken table.
    if (count < 2 || ids[0] >> 16 != ids[1] >> 16) {
        std::fprintf(stderr, "vtoken: the configuration table lists no maker ids\n");
        std::abort();
    }
    return {static_cast<uint16_t>(ids[0] >> 16), static_cast<uint16_t>(ids[0]),
            static_cast<uint16_t>(ids[1])};
}

}  // namespace

const BlkSimMakerIdsTag& MakerIds() {
    static const BlkSimMakerIdsTag ids = ReadIds();
    return ids;
}

std::string IdWords(uint16_t vid, uint16_t pid) {
    char text[24];
    std::snprintf(text, sizeof(text), "vid=%04X pid=%04X", vid, pid);
    return text;
}

}  // namespace KvSim
