// The cache's witness of the token and the rule that trusts, checks or drops the cache by it.

#include "driver/ctx/cache/KvTokCacheTrust.h"

#include <cstring>
#include <vector>

#include "platform/base/KvMem.h"
#include "platform/os/KvOs.h"
#include "base/device/KvDevice.h"
#include "crypto/hash/KvHash.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "driver/device/KvApduApp.h"
#include "driver/file/KvApduFile.h"

namespace {

constexpr uint32_t kAppNotFound = KV_ERR_CARD_BASE | 0x6A88;
constexpr uint32_t kCntListRoom = 33281;
constexpr uint32_t kSha256Len = 32;

template <typename T>
T Load(const T* word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

template <typename T>
void Store(T* word, T value) {
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

const BlkTokenTrustTag* Record(const BlkTokenCtxTag* ctx) {
    return KvTokCacheTrustRecord(ctx->cache);
}

BlkTokenTrustTag* Record(BlkTokenCtxTag* ctx) {
    return KvTokCacheTrustRecord(ctx->cache);
}

uint32_t SharedTotal(const BlkTokenShmTag* shared) {
    return Load(&shared->counters[KV_TOK_CNT_TOTAL]);
}

// The calling thread's current hold of the device lock, 0 when it holds none.
uint64_t CurrentHold(uint32_t device) {
    uint64_t hold = 0;
    uint64_t transmits = 0;
    return KvDevHoldSerial(device, &hold, &transmits) == 0 ? hold : 0;
}

bool OutdatedByThisHold(const BlkTokenCtxTag* ctx) {
    const BlkTokenTrustTag* trust = Record(ctx);
    const uint64_t hold = Load(&trust->outdatedHold);
    return hold != 0 && Load(&trust->outdatedPid) == KvOsGetCurrentPid() &&
           hold == CurrentHold(ctx->deviceId);
}

// Whether the witness holds every change this user made to the token.
bool WitnessCurrent(const BlkTokenCtxTag* ctx) {
    const BlkTokenTrustTag* trust = Record(ctx);
    return Load(&trust->devInfoKnown) == 1 && Load(&trust->outdatedHold) == 0 &&
           Load(&trust->total) == SharedTotal(ctx->cache);
}

bool Confirmed(const BlkTokenTrustTag* trust) {
    const uint64_t at = Load(&trust->confirmedAt);
    const uint64_t now = KvOsGetTickCount64();
    // A time ahead of this process's clock proves nothing.
    return at != 0 && at <= now && now - at <= KV_TOK_FRESH_MS;
}

bool AtItsAttachment(const BlkTokenCtxTag* ctx) {
    uint32_t attachment = 0;
    if (KvDevAttachment(ctx->deviceId, &attachment) != 0) {
        return true;  // a device layer that cannot tell leaves the rest to decide
    }
    const BlkTokenAttachTag* record = KvTokCacheAttachRecord(ctx->cache);
    return record->known == 1 && record->attachment == attachment;
}

// The first `size` bytes of SHA-256 of the bytes.
template <size_t N>
void Digest(const void* bytes, uint32_t length, uint8_t (&out)[N]) {
    static_assert(N <= kSha256Len, "a cut of SHA-256");
    uint8_t full[kSha256Len] = {};
    KvHashData(KV_HASH_SHA256, bytes, length, full);
    memcpy(out, full, N);
}

uint32_t AppIndex(const BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app) {
    return static_cast<uint32_t>(app - ctx->cache->apps);
}

// What tells an application apart in its open answer (80 26): its id and what the open answered
// of it, as the token just gave it or as the cache kept it.
struct OpenAnswer {
    uint32_t appId;
    uint32_t firstWord;
    uint32_t hasExtra;
    uint32_t extraValue;
};

OpenAnswer AnswerOf(const BlkTokenAppOpenTag& answer) {
    return {answer.appId, answer.firstWord, answer.hasExtra, answer.extraValue};
}

OpenAnswer AnswerOf(const BlkTokenAppRecTag& app) {
    return {app.appId, app.openFirstWord, app.longOpen, app.extraValue};
}

// Whether two open answers show the same application.
bool SameApplication(const OpenAnswer& a, const OpenAnswer& b) {
    return a.appId == b.appId && a.firstWord == b.firstWord && a.hasExtra == b.hasExtra &&
           a.extraValue == b.extraValue;
}

// An application record that stands for an application the cache holds open.
bool HeldOpen(const BlkTokenAppRecTag& app) {
    return app.name[0] != '\0' && (app.state & (KV_TOK_APP_RELOAD | KV_TOK_APP_CLOSED)) == 0;
}

// An application record whose content the cache keeps while no process has it open.
bool KeptClosed(const BlkTokenAppRecTag& app) {
    return app.name[0] != '\0' && (app.state & KV_TOK_APP_CLOSED) != 0;
}

// The application's container names on the token, as the witness keeps them: the digest, and
// whether every container the cache holds for it is among them.
struct CntListAnswer {
    uint8_t digest[KV_TOK_WITNESS_CNTS] = {};
    bool holdsCached = true;
};

uint32_t AskCntList(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag& app, CntListAnswer* out) {
    std::vector<uint8_t> names(kCntListRoom, 0);
    uint32_t length = kCntListRoom;
    const uint32_t rc = KvApduCntEnum(ctx->deviceId, app.appId, names.data(), &length);
    if (rc != 0) {
        return rc;
    }
    Digest(names.data(), length, out->digest);
    for (const BlkTokenCntRecTag& cnt : ctx->cache->cnts) {
        if (cnt.name[0] != '\0' && cnt.appId == app.appId &&
            !KvTokNameListed(names.data(), length, cnt.name, sizeof(cnt.name))) {
            out->holdsCached = false;
        }
    }
    return 0;
}

// What one pass over the token found: the device information, and per application held open its
// container list, unless the application is gone or another than the one held.
struct WitnessPass {
    uint8_t devInfo[KV_TOK_WITNESS_INFO] = {};
    bool appsAsHeld = true;
    bool cntsAsHeld = true;
    std::vector<std::pair<uint32_t, CntListAnswer>> lists;  // record index, answer
};

uint32_t AskDevInfo(BlkTokenCtxTag* ctx, EnTokDevInfo how, WitnessPass* pass) {
    if (how == EnTokDevInfo::kAsk) {
        KvTokDropDevInfo(ctx->deviceId);
    }
    BlkTokenDevInfoTag* info = nullptr;
    const uint32_t rc = KvApduGetDevInfo(ctx->deviceId, &info);
    if (rc == 0) {
        Digest(info, sizeof(*info), pass->devInfo);
    }
    return rc;
}

// 80 26 and 80 46 for every application held open; `reopen` sends the open (a witness being
// confirmed), else only the container lists are read (a hold putting its own changes in).
uint32_t AskApps(BlkTokenCtxTag* ctx, bool reopen, WitnessPass* pass) {
    const BlkTokenTrustTag* trust = Record(ctx);
    for (uint32_t i = 0; i < KV_TOK_PSEUDO_APP; ++i) {
        const BlkTokenAppRecTag& app = ctx->cache->apps[i];
        if (!HeldOpen(app)) {
            continue;
        }
        if (reopen) {
            BlkTokenAppOpenTag answer = {};
            const uint32_t rc = KvApduAppOpen(
                ctx->deviceId, reinterpret_cast<const uint8_t*>(app.name),
                static_cast<uint32_t>(KvTokFieldLen(app.name, sizeof(app.name))), &answer);
            if (rc == kAppNotFound) {
                pass->appsAsHeld = false;
                continue;
            }
            if (rc != 0) {
                return rc;
            }
            if (!SameApplication(AnswerOf(answer), AnswerOf(app))) {
                pass->appsAsHeld = false;
                continue;
            }
        }
        CntListAnswer list;
        const uint32_t rc = AskCntList(ctx, app, &list);
        if (rc != 0) {
            return rc;
        }
        const BlkTokenWitnessAppTag& kept = trust->apps[i];
        if (!list.holdsCached || (kept.appId == app.appId &&
                                  memcmp(kept.cntDigest, list.digest, sizeof(list.digest)) != 0)) {
            pass->cntsAsHeld = false;
        }
        pass->lists.emplace_back(i, list);
    }
    return 0;
}

void Confirm(BlkTokenCtxTag* ctx) {
    Store(&Record(ctx)->confirmedAt, KvOsGetTickCount64());
}

// The witness becomes what a pass found, belonging to the counters as they stand.
void Keep(BlkTokenCtxTag* ctx, const WitnessPass& pass) {
    BlkTokenTrustTag* trust = Record(ctx);
    Store(&trust->devInfoKnown, 0u);
    memcpy(trust->devInfo, pass.devInfo, sizeof(trust->devInfo));
    // An application kept closed keeps the container list it was closed with: its next opening
    // compares the token's with it.
    for (uint32_t i = 0; i < KV_TOK_PSEUDO_APP; ++i) {
        if (!KeptClosed(ctx->cache->apps[i])) {
            trust->apps[i].appId = 0;
        }
    }
    for (const auto& [index, list] : pass.lists) {
        BlkTokenWitnessAppTag& app = trust->apps[index];
        app.appId = ctx->cache->apps[index].appId;
        memcpy(app.cntDigest, list.digest, sizeof(app.cntDigest));
    }
    Store(&trust->total, SharedTotal(ctx->cache));
    Store(&trust->outdatedHold, uint64_t{0});
    Store(&trust->devInfoKnown, 1u);
}

// Another host session changed the token: nothing the cache read from it stays but the
// application names, and the user's other processes learn it through the content counter.
void DropWhatWasRead(BlkTokenCtxTag* ctx) {
    KvTokCacheForgetRead(ctx);
    KvTokBumpChangeCounters(ctx, KV_TOK_CHG_CONTENT);
}

}  // namespace

bool KvTokCacheTrusted(const BlkTokenCtxTag* ctx) {
    if (ctx->cache == nullptr) {
        return false;
    }
    return Confirmed(Record(ctx)) && (WitnessCurrent(ctx) || OutdatedByThisHold(ctx)) &&
           AtItsAttachment(ctx);
}

uint32_t KvTokCacheCheck(BlkTokenCtxTag* ctx, EnTokDevInfo devInfo) {
    // A witness that this very hold outdated holds nothing but this process's own changes.
    const bool compare = !OutdatedByThisHold(ctx);
    const bool current = WitnessCurrent(ctx);
    WitnessPass pass;
    uint32_t rc = AskDevInfo(ctx, devInfo, &pass);
    if (rc != 0 || (rc = AskApps(ctx, true, &pass)) != 0) {
        return rc;
    }
    const BlkTokenTrustTag* trust = Record(ctx);
    const bool same = current &&
                      memcmp(trust->devInfo, pass.devInfo, sizeof(trust->devInfo)) == 0 &&
                      pass.appsAsHeld && pass.cntsAsHeld;
    if (compare && !same) {
        DropWhatWasRead(ctx);
        pass.lists.clear();  // the applications load again, and their lists with them
    }
    Keep(ctx, pass);
    Confirm(ctx);
    return 0;
}

void KvTokCacheTrustBuilt(BlkTokenCtxTag* ctx) {
    BlkTokenTrustTag* trust = Record(ctx);
    KvMemSafeClear(trust, sizeof(*trust));
    BlkTokenDevInfoTag* info = nullptr;
    if (KvApduGetDevInfo(ctx->deviceId, &info) != 0) {
        return;  // no witness: the next acquisition checks
    }
    WitnessPass pass;
    Digest(info, sizeof(*info), pass.devInfo);
    Keep(ctx, pass);
    Confirm(ctx);
}

void KvTokCacheOutdate(BlkTokenCtxTag* ctx) {
    BlkTokenTrustTag* trust = Record(ctx);
    const uint64_t hold = CurrentHold(ctx->deviceId);
    if (Load(&trust->outdatedHold) != 0 && !OutdatedByThisHold(ctx)) {
        return;  // outdated by a hold that ended without putting its change in: stays so
    }
    Store(&trust->outdatedPid, uint64_t{KvOsGetCurrentPid()});
    // Without a hold (a change made outside the lock) the witness stays outdated for good.
    Store(&trust->outdatedHold, hold != 0 ? hold : ~uint64_t{0});
}

uint32_t KvTokCacheTrustHoldEnd(BlkTokenCtxTag* ctx) {
    if (!OutdatedByThisHold(ctx)) {
        return 0;
    }
    WitnessPass pass;
    uint32_t rc = AskDevInfo(ctx, EnTokDevInfo::kAsk, &pass);
    if (rc != 0 || (rc = AskApps(ctx, false, &pass)) != 0) {
        return rc;  // stays outdated: the next acquisition checks
    }
    Keep(ctx, pass);
    return 0;
}

bool KvTokCacheNoteCntList(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, const uint8_t* names,
                           uint32_t length) {
    const uint32_t index = AppIndex(ctx, app);
    if (index >= KV_TOK_PSEUDO_APP) {
        return false;
    }
    BlkTokenWitnessAppTag& kept = Record(ctx)->apps[index];
    uint8_t digest[KV_TOK_WITNESS_CNTS] = {};
    Digest(names, length, digest);
    const bool noticed = WitnessCurrent(ctx) && kept.appId == app->appId &&
                         memcmp(kept.cntDigest, digest, sizeof(digest)) != 0;
    kept.appId = app->appId;
    memcpy(kept.cntDigest, digest, sizeof(digest));
    return noticed;
}

uint32_t KvTokCacheReopenApp(BlkTokenCtxTag* ctx, BlkTokenAppRecTag* record) {
    const BlkTokenAppRecTag closed = *record;
    const uint32_t rc = KvTokAppLoad(ctx->deviceId, closed.name, record);
    if (rc != 0) {
        KvTokAppRecPurge(ctx, record);
        return rc;
    }
    BlkTokenWitnessAppTag& kept = Record(ctx)->apps[AppIndex(ctx, record)];
    CntListAnswer list;
    const bool same = SameApplication(AnswerOf(*record), AnswerOf(closed)) &&
                      kept.appId == closed.appId && AskCntList(ctx, *record, &list) == 0 &&
                      list.holdsCached &&
                      memcmp(kept.cntDigest, list.digest, sizeof(list.digest)) == 0;
    if (!same) {
        // Changed (or unconfirmable) while no process of this user had it open: what the cache
        // read of it goes, and the user's other processes drop what they keep.
        KvTokAppForgetContent(ctx, closed);
        kept.appId = 0;
        KvTokBumpChangeCounters(ctx, KV_TOK_CHG_CONTENT);
    }
    return 0;
}

bool KvTokCacheRecovered(BlkTokenCtxTag* ctx, uint32_t rc) {
    if (rc != kAppNotFound || ctx->cache == nullptr) {
        return false;
    }
    bool held = false;
    for (uint32_t i = 0; i < KV_TOK_PSEUDO_APP && !held; ++i) {
        held = HeldOpen(ctx->cache->apps[i]);
    }
    return held && KvTokCacheCheck(ctx, EnTokDevInfo::kAsk) == 0;
}
