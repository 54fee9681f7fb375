// Device authentication, media id, E0 item, extended-command mode and remote unblock.

#include "driver/ops/admin/KvTokAdmin.h"

#include <cstring>
#include <vector>

#include "platform/base/KvMem.h"
#include "crypto/asym/KvSm2.h"
#include "crypto/symm/KvSymm.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/device/KvApduDevice.h"
#include "driver/device/KvApduPin.h"
#include "driver/ops/entry/KvTokOps.h"
#include "driver/tagged/KvApduTagged.h"

namespace {

constexpr uint32_t kShortKeyMax = 16;
constexpr uint32_t kKeyHeader = 4;  // the long form's bytes before its whole blocks
constexpr uint32_t kE0Block = 16;

uint32_t AuthAlg(const BlkTokenCacheDevInfoTag* info) {
    return info->devAuthAlg >> 8;
}

// The remote-unblock value waiting in the context; all zeros is none, since the value is a
// curve point and never zero.
bool ValueWaiting(const BlkTokenCtxTag* ctx) {
    return KvMemCmpValue(ctx->remoteUnblock, 0, KV_TOK_REMOTE_VALUE) != 0;
}

void DropValue(BlkTokenCtxTag* ctx) {
    KvMemSafeClear(ctx->remoteUnblock, KV_TOK_REMOTE_VALUE);
}

void DropDevInfo(BlkTokenCtxTag* ctx) {
    ctx->cache->devInfoFlags &= ~KV_TOK_DEVINFO_VALID;
    KvTokDropDevInfo(ctx->deviceId);
}

uint32_t Remote(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app,
                const BlkTokRemoteUnblockTag* request, const uint8_t* data, uint32_t length) {
    if (request->kind != KV_TOK_REMOTE_KIND) {
        return KV_ERR_NOT_SUPPORTED;
    }
    if (!ValueWaiting(ctx)) {
        return KV_ERR_TOK_NOT_FOUND;
    }
    const uint8_t* x = ctx->remoteUnblock;
    const uint8_t* y = ctx->remoteUnblock + KV_SM2_KEY_LEN;
    uint32_t cipherLen = 0;
    uint32_t rc = KvSm2Enc(x, y, data, static_cast<int32_t>(length), nullptr, &cipherLen);
    if (rc != 0 && rc != KV_ERR_BUFFER_TOO_SMALL) {
        return rc;
    }
    std::vector<uint8_t> cipher(cipherLen);
    if ((rc = KvSm2Enc(x, y, data, static_cast<int32_t>(length), cipher.data(), &cipherLen)) != 0) {
        return rc;
    }
    return KvApduUnblockPinRemote(ctx->deviceId, app->appId,
                                  static_cast<KvHashAlgId>(request->hashAlg), request->data,
                                  request->length, cipher.data(), cipherLen);
}

}  // namespace

uint32_t KvTokGetRemoteAuthParam(uint32_t device, uint32_t session, uint32_t, uint8_t* buffer,
                                 uint32_t length, uint32_t* outLen) try {
    if (session == KV_TOK_PSEUDO_APP) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    if (const uint32_t rc = entry.AcquireApp(device, session); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.ctx();
    BlkTokenAppRecTag* app = entry.app();
    uint32_t rc = 0;
    DropValue(ctx);
    std::vector<uint8_t> request(buffer, buffer + (buffer != nullptr ? length : 0));
    uint8_t value[KV_TOK_REMOTE_VALUE] = {};
    rc = KvApduGetRemoteAuthParam(device, app->appId, request.data(),
                                  static_cast<uint32_t>(request.size()), buffer, outLen, value);
    if (rc == 0) {
        memcpy(ctx->remoteUnblock, value, sizeof(value));
    }
    return rc;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokDevAuth(uint32_t device, const uint8_t* data, uint32_t length) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    // The shared copy as it stands: authentication sends no command to refresh it.
    const BlkTokenCacheDevInfoTag& info = ctx->cache->devInfo;
    return KvApduDevAuth(device, AuthAlg(&info), data, length, info.devVersion);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokChangeDevAuthKey(uint32_t device, const uint8_t* key, uint32_t length) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    BlkTokenCacheDevInfoTag* info = nullptr;
    uint32_t rc = KvTokOpsDevInfo(ctx, &info);
    if (rc != 0) {
        return rc;
    }
    const uint32_t alg = AuthAlg(info);
    if (length <= kShortKeyMax) {
        return KvApduChangeDevAuthKey(device, alg, key, length);
    }
    uint32_t block = 0, keyLen = 0;
    if ((rc = KvSymmGetInfo(alg, &block, &keyLen)) != 0) {
        return rc;
    }
    if (block == 0 || (length - kKeyHeader) % block != 0) {
        return KV_ERR_TOK_BAD_ARG;
    }
    return KvApduChangeDevAuthKeyEx(device, alg, key, length, info->devVersion);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokUnblockPinRemote(uint32_t device, uint32_t session,
                               const BlkTokRemoteUnblockTag* request, uint32_t, uint32_t,
                               const uint8_t* data, uint32_t length) try {
    if (request == nullptr || data == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    if (const uint32_t rc = entry.AcquireApp(device, session); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.ctx();
    BlkTokenAppRecTag* app = entry.app();
    uint32_t rc = 0;
    rc = Remote(ctx, app, request, data, length);
    // A value serves one attempt, whatever its outcome.
    DropValue(ctx);
    if (rc != 0) {
        return rc;
    }
    KvTokNotePinChange(ctx, app);
    rc = KvTokAppPinInfoCached(device, app, KV_PIN_USER, nullptr, nullptr, nullptr);
    if (rc == 0) {
        app->fpRemaining = app->fpMax;
    }
    return rc;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokSetExtCmdMode(uint32_t device, uint32_t mode) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    ctx->extCmdMode = mode;
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokSetE0Param(uint32_t device, const uint8_t* value, uint32_t length) {
    if (value == nullptr || length < kKeyHeader || (length - kKeyHeader) % kE0Block != 0) {
        return KV_ERR_TOK_BAD_ARG;
    }
    return KvApduSetE0(device, value, length);
}

uint32_t KvTokClearE0Param(uint32_t device) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    const uint32_t rc = KvApduClearE0(device);
    if (rc != 0) {
        return rc;
    }
    DropDevInfo(ctx);
    KvTokBumpChangeCounters(ctx, KV_TOK_CHG_CONTENT);
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokChangeMediaId(uint32_t device, const uint8_t* id, uint32_t length) try {
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    BlkTokenCacheDevInfoTag* info = nullptr;
    uint32_t rc = KvTokOpsDevInfo(ctx, &info);
    if (rc == 0) {
        rc = KvApduSetMediaId(device, id, length);
    }
    if (rc != 0) {
        return rc;
    }
    memset(info->serial, 0, sizeof(info->serial));
    info->serialLen = 0;
    memset(info->serialText, 0, sizeof(info->serialText));
    info->serialTextLen = 0;
    DropDevInfo(ctx);
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}
