// Fingerprint figures and lists of an application, kept in the shared cache for the user's
// fingerprints (type byte 1).

#include <cstring>

#include "driver/ctx/cache/KvTokCache.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "driver/finger/KvApduFinger.h"

namespace {

// Answers questions about an application's fingerprints from the shared cache where it can, and
// from the device otherwise. Just the user's type is cached: its figures sit in the application
// record behind a state flag, its lists in a separate table keyed by application name. Other types
// go to the device on each call and leave the cache untouched.
constexpr uint8_t kUserFinger = 1;

}  // namespace

// The three outputs are optional and may be null. If the device call fails, neither the outputs
// nor the record change.
uint32_t KvTokFpPinInfoCached(uint32_t device, BlkTokenAppRecTag* record, uint8_t type,
                              uint32_t* remaining, uint32_t* maximum, uint32_t* defaultFlag) {
    uint32_t r = record->fpRemaining;
    uint32_t m = record->fpMax;
    uint32_t d = record->fpDefault;
    if (type != kUserFinger || (record->state & KV_TOK_APP_FP_FIGURES) == 0) {
        const uint32_t rc = KvApduFpGetInfo(device, record->appId, type, false, &r, &m, &d);
        if (rc != 0) {
            return rc;
        }
        if (type == kUserFinger) {
            record->fpRemaining = r;
            record->fpMax = m;
            record->fpDefault = d;
            // Set after the figures are in place; from then on calls for the user's type skip the
            // device.
            record->state |= KV_TOK_APP_FP_FIGURES;
        }
    }
    if (remaining != nullptr)
        *remaining = r;
    if (maximum != nullptr)
        *maximum = m;
    if (defaultFlag != nullptr)
        *defaultFlag = d;
    return 0;
}

uint32_t KvTokFpListLoad(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* record, uint8_t type,
                         BlkTokenFpRecTag* out) {
    char name[sizeof(record->name)] = {};
    // Leaves the last byte zero, so the copy is terminated even if the record's field is full.
    memcpy(name, record->name, sizeof(name) - 1);
    if (type == kUserFinger) {
        for (const BlkTokenFpRecTag& fp : ctx->cache->fps) {
            if (fp.name[0] != '\0' && KvTokFieldEq(fp.name, sizeof(fp.name), name)) {
                *out = fp;
                // Caps the count from shared memory so that a caller looping over the entries
                // stays inside the array.
                out->count = out->count > KV_FP_MAX_ENTRIES ? KV_FP_MAX_ENTRIES : out->count;
                return 0;
            }
        }
    }
    BlkTokFpGroupTag group = {};
    uint32_t count = 1;
    const uint32_t rc = KvApduFpEnum(ctx->deviceId, record->appId, type, true, &group, &count);
    if (rc != 0) {
        return rc;
    }
    BlkTokenFpRecTag list = {};
    list.appId = record->appId;
    KvTokFieldSet(list.name, sizeof(list.name), name);
    list.type = type;
    list.count = group.count > KV_FP_MAX_ENTRIES ? KV_FP_MAX_ENTRIES : group.count;
    static_assert(sizeof(list.entries) == sizeof(group.entries), "fingerprint entries");
    memcpy(list.entries, group.entries, sizeof(list.entries));
    if (type == kUserFinger) {
        // Reached after a cache miss, so no second entry for this name is added. With no free slot
        // the list is still returned, just not cached.
        for (BlkTokenFpRecTag& fp : ctx->cache->fps) {
            if (fp.name[0] == '\0') {
                fp = list;
                break;
            }
        }
    }
    *out = list;
    return 0;
}
