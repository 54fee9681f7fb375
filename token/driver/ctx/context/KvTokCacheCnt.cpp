// Shared container records: finding, loading from the token (information, key-object sizes,
// public keys, certificates), and dropping.

#include <cstring>
#include <initializer_list>
#include <vector>

#include "driver/ctx/cache/KvTokCache.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "driver/ctx/context/KvTokProp.h"
#include "driver/file/KvApduFile.h"
#include "driver/key/KvApduKey.h"
#include "driver/tagged/KvApduTagged.h"

namespace {

// Keeps the shared cache's container records filled from the token and clears them again. A record
// counts as free while its name is empty, and as named but not yet loaded while its state is 0.
// KvTokCntRecFind is the way in: it looks a record up by application id and name and, when asked
// to load, has KvTokCntCacheLoad read the container's details into it. Certificate bytes go to the
// property store under application id, container id and key spec, so dropping a record also has to
// drop those properties while the ids are still known.
constexpr uint32_t kCertMax = 8192;
constexpr uint32_t kKeyObjKinds[] = {2, 3, 1};

// Fills one side of the record from the exported public key. The private key is marked present as
// well, since an exported public key is taken to mean a whole pair. On failure the side is left as
// it was.
uint32_t LoadPubKey(uint32_t device, const BlkTokenCntRecTag* record, KvKeySpec keySpec,
                    BlkTokenCntSideTag* side) {
    BlkTokPubKeyTag key = {};
    const uint32_t rc = KvApduExportPubKey(device, record->appId, record->cntId, keySpec, &key);
    if (rc != 0) {
        return rc;
    }
    side->pubKey = key;
    side->pubPresent = 1;
    side->privPresent = 1;
    side->keyLen = static_cast<uint16_t>(key.keyLen);
    side->algorithm = key.algorithm == KV_ASYM_SM2 ? 1 : 0;
    side->zero = 0;
    return 0;
}

uint32_t LoadCert(BlkTokenCtxTag* ctx, const BlkTokenCntRecTag* record, KvKeySpec keySpec,
                  BlkTokenCntSideTag* side) {
    std::vector<uint8_t> cert(kCertMax);
    // Goes in as the room in the buffer and comes back as the certificate's real length, which is
    // what gets stored.
    uint32_t length = kCertMax;
    const uint32_t rc =
        KvApduReadCert(ctx->deviceId, record->appId, record->cntId, keySpec, cert.data(), &length);
    if (rc != 0) {
        return rc;
    }
    KvTokPropSetCert(ctx, record->appId, record->cntId, KvRaw(keySpec), cert.data(), length);
    side->certLen = length;
    side->certPresent = 1;
    return 0;
}

}  // namespace

// Returns the first free slot, or null when the table is full. The slot is not reserved until a
// name is written to it, so a second call before that returns the same one.
BlkTokenCntRecTag* KvTokCntRecAlloc(BlkTokenCtxTag* ctx) {
    for (BlkTokenCntRecTag& record : ctx->cache->cnts) {
        if (record.name[0] == '\0') {
            memset(static_cast<void*>(&record), 0, sizeof(record));
            return &record;
        }
    }
    return nullptr;
}

// Without load this is a pure lookup and may return a record whose state is still 0. With load,
// null can mean a full table or a failed read as well as an unknown container.
BlkTokenCntRecTag* KvTokCntRecFind(BlkTokenCtxTag* ctx, uint32_t appId, const char* name,
                                   bool load) {
    for (BlkTokenCntRecTag& record : ctx->cache->cnts) {
        if (record.name[0] != '\0' && record.appId == appId &&
            KvTokFieldEq(record.name, sizeof(record.name), name)) {
            if (load && record.state == 0 && KvTokCntCacheLoad(ctx, appId, name, &record) != 0) {
                return nullptr;
            }
            return &record;
        }
    }
    if (!load) {
        return nullptr;
    }
    BlkTokenCntRecTag* record = KvTokCntRecAlloc(ctx);
    if (record == nullptr || KvTokCntCacheLoad(ctx, appId, name, record) != 0) {
        return nullptr;
    }
    return record;
}

uint32_t KvTokCntCacheLoad(BlkTokenCtxTag* ctx, uint32_t appId, const char* name,
                           BlkTokenCntRecTag* record) {
    const uint32_t device = ctx->deviceId;
    const auto* nameBytes = reinterpret_cast<const uint8_t*>(name);
    const uint32_t nameLen = static_cast<uint32_t>(strnlen(name, sizeof(record->name) - 1));
    uint32_t cntId = record->cntId;
    uint32_t rc = 0;
    // A record that already carries this name also has its container id, so the open command is
    // skipped.
    if (!KvTokFieldEq(record->name, sizeof(record->name), name) &&
        (rc = KvApduCntOpen(device, appId, nameBytes, nameLen, &cntId)) != 0) {
        return rc;
    }
    record->appId = appId;
    record->cntId = cntId;
    KvTokFieldSet(record->name, sizeof(record->name), name);
    BlkTokenCntInfoTag info = {};
    if ((rc = KvApduCntGetInfo(device, appId, nameBytes, nameLen, &info)) != 0) {
        return rc;
    }
    // Assigned rather than or-ed, so flags from an earlier load vanish and return one by one as
    // each part is read below.
    record->state = KV_TOK_CNT_LOADED;
    uint32_t values[KV_TOK_KEY_OBJ_VALUES] = {};
    // Sizes are optional: if the token can't give them they become 0 and the load goes on.
    if (KvApduGetKeyObjInfo(device, appId, cntId, values) != 0) {
        memset(values, 0, sizeof(values));
    }
    BlkTokenCntSideTag& sign = record->side[KV_TOK_SIDE_SIGN];
    BlkTokenCntSideTag& exch = record->side[KV_TOK_SIDE_EXCH];
    // Entries 1 to 3 are the exchange side's public key, private key and certificate, and 4 to 6
    // the signing side's in the same order, so values[5] is the signing private key.
    sign.certObjSize = values[6];
    sign.pubObjSize = values[4];
    sign.privObjSize = values[5];
    exch.certObjSize = values[3];
    exch.pubObjSize = values[1];
    exch.privObjSize = values[2];
    // Just the low byte tells whether a key exists: 0x0100 counts as no key.
    if ((info.signKeyWord & 0xFF) != 0) {
        if ((rc = LoadPubKey(device, record, KvKeySpec{KV_KEY_SPEC_SIGNING}, &sign)) != 0) {
            return rc;
        }
        record->state |= KV_TOK_CNT_SIGN_PUB;
    }
    if ((info.exchKeyWord & 0xFF) != 0) {
        if ((rc = LoadPubKey(device, record, KvKeySpec{KV_KEY_SPEC_EXCHANGE}, &exch)) != 0) {
            return rc;
        }
        record->state |= KV_TOK_CNT_EXCH_PUB;
    }
    if (info.signCert == 1) {
        if ((rc = LoadCert(ctx, record, KvKeySpec{KV_KEY_SPEC_SIGNING}, &sign)) != 0) {
            return rc;
        }
        record->state |= KV_TOK_CNT_SIGN_CERT;
    }
    if (info.exchCert == 1) {
        if ((rc = LoadCert(ctx, record, KvKeySpec{KV_KEY_SPEC_EXCHANGE}, &exch)) != 0) {
            return rc;
        }
        record->state |= KV_TOK_CNT_EXCH_CERT;
    }
    return 0;
}

// A keySpec of 0 drops both sides; a value that matches neither spec drops nothing.
void KvTokCntPropDrop(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t cntId, uint32_t keySpec) {
    for (uint32_t spec : {KV_KEY_SPEC_SIGNING, KV_KEY_SPEC_EXCHANGE}) {
        if (keySpec != 0 && keySpec != spec) {
            continue;
        }
        KvTokPropRemoveCert(ctx, appId, cntId, spec);
        for (uint32_t kind : kKeyObjKinds) {
            KvTokPropRemoveKeyObj(ctx, appId, cntId, spec, kind);
        }
    }
}

void KvTokCntRecForget(BlkTokenCtxTag* ctx, BlkTokenCntRecTag* record) {
    // Must come before the record is zeroed, because the properties are found by its ids.
    KvTokCntPropDrop(ctx, record->appId, record->cntId, 0);
    // A free record: the process's container handle, kept by name, loads it anew.
    memset(static_cast<void*>(record), 0, sizeof(*record));
    KvTokBumpChangeCounters(ctx, KV_TOK_CHG_CONTENT);
}

void KvTokResetSharedCnts(BlkTokenCtxTag* ctx) {
    KvTokPropClear(ctx);
    memset(static_cast<void*>(ctx->cache->cnts), 0, sizeof(ctx->cache->cnts));
}
