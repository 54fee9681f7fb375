#include "base/usb/KvUsbFilter.h"

#include <cstring>

namespace {

constexpr uint32_t kAny = 0xFFFF;

uint32_t Vid(uint32_t id) {
    return id >> 16;
}
uint32_t Pid(uint32_t id) {
    return id & 0xFFFF;
}

void ApplyDenyList(const KvVidPidList& deny, KvVidPidList* allow) {
    const uint32_t allowCount = allow->count < KV_VIDPID_MAX ? allow->count : KV_VIDPID_MAX;
    const uint32_t denyCount = deny.count < KV_VIDPID_MAX ? deny.count : KV_VIDPID_MAX;
    bool removed[KV_VIDPID_MAX] = {};
    for (uint32_t d = 0; d < denyCount; ++d) {
        const uint32_t entry = deny.id[d];
        if (Vid(entry) == kAny) {
            allow->count = 0;
            return;
        }
        for (uint32_t a = 0; a < allowCount; ++a) {
            if (Pid(entry) == kAny) {
                removed[a] |= Vid(entry) != 0 && Vid(allow->id[a]) == Vid(entry);
            } else {
                removed[a] |= allow->id[a] == entry;
            }
        }
    }
    uint32_t kept = 0;
    for (uint32_t a = 0; a < allowCount; ++a) {
        if (!removed[a]) {
            allow->id[kept++] = allow->id[a];
        }
    }
    allow->count = kept;
}

}  // namespace

bool KvVidPidMatches(uint32_t entry, uint32_t vidPid) {
    return (Vid(entry) == kAny || Vid(entry) == Vid(vidPid)) &&
           (Pid(entry) == kAny || Pid(entry) == Pid(vidPid));
}

bool KvVidPidListMatches(const KvVidPidList& list, uint32_t vidPid) {
    const uint32_t count = list.count < KV_VIDPID_MAX ? list.count : KV_VIDPID_MAX;
    for (uint32_t i = 0; i < count; ++i) {
        if (KvVidPidMatches(list.id[i], vidPid)) {
            return true;
        }
    }
    return false;
}

bool KvUsbBuildFilters(const KvDevConfig& config, KvVidPidList filters[KV_TRANSPORT_COUNT]) {
    constexpr uint32_t kTransportBits = 0x7;
    if ((config.transports & kTransportBits) == 0) {
        return false;
    }
    bool any = false;
    for (uint32_t t = 0; t < KV_TRANSPORT_COUNT; ++t) {
        std::memcpy(&filters[t], &config.allow[t], sizeof filters[t]);
        if ((config.transports & (1u << t)) == 0) {
            filters[t].count = 0;
            continue;
        }
        ApplyDenyList(config.deny[t], &filters[t]);
        any |= filters[t].count != 0;
    }
    return any;
}
