// The token information record and the UI context.

#include "driver/ops/open/KvTokTokenInfo.h"

#include <cstring>

#include "base/KvEditionProfile.h"
#include "base/KvHooks.h"
#include "base/device/KvDevice.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ctx/table/KvTokFuncList.h"
#include "driver/device/KvApduDevice.h"
#include "driver/device/KvApduPin.h"
#include "driver/ops/entry/KvTokOps.h"

namespace {

// Fills two caller-owned records for the layer above. The token information record is built under
// a context guard from the cached device record, the edition profile and the default application's
// PIN figures; the UI context needs no guard and draws on the profile and an optional display-name
// hook. Both zero the caller's record only once the profile has been found, so an earlier failure
// leaves it untouched, while a later one in the information path leaves it partly filled.
constexpr uint32_t kDevAttrPath = 3;
constexpr uint32_t kParamBlock = 256;

// Zero in the cache means no value and goes out as all ones: 0 becomes 0xFFFFFFFF, 5 stays 5.
uint32_t Unset(uint32_t value) {
    return value == 0 ? 0xFFFFFFFF : value;
}

// Figures and flags of the default application's session (session 0, opened first).
uint32_t DefaultAppFigures(BlkTokenCtxTag* ctx, const KvEditionProfile* profile,
                           BlkTokenInfoTag* out) {
    // Without a default application the PIN figures keep the zeros of the caller's memset, and the
    // call still succeeds.
    if (profile->defaultAppFlag != 1) {
        out->flags = KV_TOK_INFO_INITIALISED;
        return 0;
    }
    BlkTokenAppRecTag* app = nullptr;
    // An empty first slot or a failed lookup is not an error: the result is 0 but flags stays 0,
    // so the token is reported without KV_TOK_INFO_INITIALISED. The name is tested first, so an
    // empty slot is not looked up.
    if (ctx->apps[0].name[0] == '\0' || KvTokGetAppRecord(ctx, 0, &app) != 0) {
        return 0;
    }
    out->flags = KV_TOK_INFO_INITIALISED;
    out->figuresFromSession = 1;
    uint32_t defaultFlag = 0;
    const uint32_t rc =
        KvTokAppPinInfoCached(ctx->deviceId, app, KV_PIN_USER, &out->userPinRemaining,
                              &out->userPinMaxTries, &defaultFlag);
    if (rc == 0 && defaultFlag != 0) {
        out->flags |= KV_TOK_INFO_PIN_DEFAULT;
    }
    return rc;
}

}  // namespace

uint32_t KvTokGetTokenInfo(uint32_t device, BlkTokenInfoTag* out) try {
    if (out == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvEditionProfile* profile = nullptr;
    uint32_t rc = KvTokGetProfile(&profile);
    if (rc != 0) {
        return rc;
    }
    memset(out, 0, sizeof(*out));
    out->size = KV_TOKEN_INFO_SIZE;
    out->version = KV_TOKEN_INFO_VERSION;
    KvTokCtxGuard entry;
    if ((rc = entry.Acquire(device)) != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    BlkTokenCacheDevInfoTag* info = nullptr;
    uint32_t r = KvTokOpsDevInfo(ctx, &info);
    if (r != 0) {
        return r;
    }
    // A cached length larger than the field is taken as 0, not cut to fit, so the copy below it
    // moves nothing and cannot overrun the record. Label, manufacturer and issuer follow the same
    // rule.
    out->serialLen = info->serialLen <= sizeof(out->serial) ? info->serialLen : 0;
    memcpy(out->serial, info->serial, out->serialLen);
    out->totalSpace = out->totalSpace2 = out->totalSpace3 = info->totalSpace;
    out->freeSpace = out->freeSpace2 = out->freeSpace3 = info->freeSpace;
    // Goes in as the room in devicePath and is not used after the call.
    uint32_t pathLen = sizeof(out->devicePath);
    if ((r = KvDevGetAttr(device, kDevAttrPath, out->devicePath, &pathLen)) != 0) {
        return r;
    }
    out->labelLen = info->labelLen <= sizeof(out->label) ? info->labelLen : 0;
    memcpy(out->label, info->label, out->labelLen);
    out->userPinMin = profile->userPinMin;
    out->userPinMax = profile->userPinMax;
    if ((r = DefaultAppFigures(ctx, profile, out)) != 0) {
        return r;
    }
    out->appDefault1 = Unset(info->appDefault1);
    out->manufacturerLen = info->manufacturerLen <= 64 ? info->manufacturerLen : 0;
    memcpy(out->manufacturer, info->manufacturer, out->manufacturerLen);
    out->issuerLen = info->issuerLen <= 64 ? info->issuerLen : 0;
    memcpy(out->issuer, info->issuer, out->issuerLen);
    // The shift binds tighter than the OR: devVersion 2 with byte197 5 gives 0x00020005.
    out->hwVersion = info->devVersion << 16 | info->byte197;
    out->fwVersion = info->byte198 << 16 | info->byte199;
    out->symmCaps = info->symmCaps;
    out->asymCaps = info->asymCaps;
    out->hashCaps = info->hashCaps;
    out->devAuthAlgs = info->devAuthAlg;
    out->transferData = info->transferLimit - 105;
    out->transferLimit = info->transferLimit;
    out->authKind = info->authKind;
    out->devValue = info->devValue;
    out->appDefault2 = Unset(info->appDefault2);
    out->appDefaultWord = Unset(info->appDefaultWord);
    out->cacheState = ctx->cache->state;
    // The ids come last and their result is the entry's result, so a failure here is reported
    // although the rest of the record is already filled.
    return KvTokReadVidPid(device, &out->vendorId, &out->productId);
} catch (...) {
    // The guard, a local of the try block, has been destroyed by the time this handler runs.
    return KvTokCaught();
}

uint32_t KvTokUiPrepare(uint32_t device, uint32_t session, uint32_t requestKind,
                        BlkUiContextTag* out) {
    // The pseudo application's own index is accepted; only larger ones are refused.
    if (session > KV_TOK_PSEUDO_APP) {
        return KV_ERR_TOK_BAD_SESSION;
    }
    if (out == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvEditionProfile* profile = nullptr;
    uint32_t rc = KvTokGetProfile(&profile);
    if (rc != 0) {
        return rc;
    }
    // This driver offers no token parameter block (its entry 28 refuses).
    uint8_t block[kParamBlock] = {};
    // Not-supported is the one failure let through: paramFlag then stays 0 and pinEntry comes out
    // 0. Another error ends the call before out is touched.
    rc = KvTokNotSupported();
    uint32_t paramFlag = 0;
    if (rc == 0) {
        memcpy(&paramFlag, block + 8, 4);
    } else if (rc != KV_ERR_TOK_NOT_SUPPORTED) {
        return rc;
    }
    memset(out, 0, sizeof(*out));
    out->deviceId = device;
    out->async = profile->uiAsync;
    out->pinEntry = paramFlag != 0 ? 1 : 0;
    out->userPinMin = profile->userPinMin;
    out->userPinMax = profile->userPinMax;
    out->adminPinMin = profile->adminPinMin;
    out->adminPinMax = profile->adminPinMax;
    out->labelMin = profile->labelMin;
    out->labelMax = profile->labelMax;
    // Tells the hook how much room tokenName has. A missing or failing hook sets the length back
    // to 0, so readers must go by nameLength and not by the bytes in tokenName.
    out->nameLength = sizeof(out->tokenName);
    if (KvTokenHooks.slots.tokenDisplayName == nullptr ||
        KvTokenHooks.slots.tokenDisplayName(device, session, requestKind, out->tokenName,
                                            &out->nameLength) != 0) {
        out->nameLength = 0;
    }
    return 0;
}
