#include "token/auth/vlto_gm_skf_auth.h"

#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "device/vlto_gm_skf_internal.h"
#include "token/common/drav_token_common.h"
#include "util/drav_c_sm4.h"

namespace {

constexpr ULONG kChallengeRandom = 8;
constexpr ULONG kChallengeSize = 16;
constexpr ULONG kCryptogramSize = 32;
constexpr ULONG kSm4Ecb = 0x401;
// GM/T 0016's SAR_NOTSUPPORTYETERR.
constexpr uint32_t kNotSupportedYet = 0x0A000003;

// The challenge encrypted in the token with the key as a session key of the algorithm.
long l_tokenCryptogram(GM_SKF_CTX* ctx, const unsigned char* key, ULONG algorithm,
                       unsigned char (&challenge)[kChallengeSize],
                       unsigned char (&cryptogram)[kCryptogramSize]) {
    const auto setSymmKey = GM_SKF_BIND(ctx->module, SKF_SetSymmKey);
    const auto encryptInit = GM_SKF_BIND(ctx->module, SKF_EncryptInit);
    const auto encrypt = GM_SKF_BIND(ctx->module, SKF_Encrypt);
    if (setSymmKey == nullptr || encryptInit == nullptr || encrypt == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    CDravWiped keyCopy;
    if (!keyCopy.Assign(key, DRAV_DEVICE_KEY_SIZE)) {
        return DRAV_E_MEMORY;
    }
    drav_c_ctxCloseKey(ctx);
    ULONG rc = setSymmKey(ctx->hDev, keyCopy.data(), algorithm, &ctx->hKey);
    if (rc != SKF_SAR_OK) {
        ctx->hKey = nullptr;
        return drav_c_skfResult(rc);
    }
    SKF_BLOCKCIPHERPARAM param{};
    rc = encryptInit(ctx->hKey, param);
    if (rc == SKF_SAR_OK) {
        ULONG size = kCryptogramSize;
        rc = encrypt(ctx->hKey, challenge, kChallengeSize, cryptogram, &size);
    }
    return drav_c_skfResult(rc);
}

long l_authenticate(GM_SKF_CTX* ctx, const unsigned char* key) {
    const auto getDevInfo = GM_SKF_BIND(ctx->module, SKF_GetDevInfo);
    const auto genRandom = GM_SKF_BIND(ctx->module, SKF_GenRandom);
    const auto devAuth = GM_SKF_BIND(ctx->module, SKF_DevAuth);
    if (getDevInfo == nullptr || genRandom == nullptr || devAuth == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    SKF_DEVINFO info{};
    ULONG rc = getDevInfo(ctx->hDev, &info);
    if (rc != SKF_SAR_OK) {
        return drav_c_skfResult(rc);
    }
    unsigned char challenge[kChallengeSize] = {};
    rc = genRandom(ctx->hDev, challenge, kChallengeRandom);
    if (rc != SKF_SAR_OK) {
        return drav_c_skfResult(rc);
    }
    unsigned char cryptogram[kCryptogramSize] = {};
    long result = l_tokenCryptogram(ctx, key, info.DevAuthAlgId, challenge, cryptogram);
    // A library that takes no plain session key on the device (the token library among them)
    // gets the SM4 cryptogram computed here, from the same key.
    if (static_cast<uint32_t>(result) == kNotSupportedYet && info.DevAuthAlgId == kSm4Ecb) {
        uint32_t size = kCryptogramSize;
        result = drav_c_utils_encryptNoPading(kSm4Ecb, challenge, kChallengeSize, key,
                                              DRAV_DEVICE_KEY_SIZE, cryptogram, &size);
    }
    if (result != DRAV_OK) {
        return result;
    }
    return drav_c_skfResult(devAuth(ctx->hDev, cryptogram, kChallengeSize));
}

}  // namespace

long GM_SKF_CTX_DoDeviceAuth(GM_SKF_CTX* ctx, const unsigned char* key, uint32_t length) {
    if (ctx == nullptr || ctx->module == nullptr) {
        return DRAV_E_DEVICE_AUTH;
    }
    long rc = DRAV_E_DEVICE_AUTH;
    if (key == nullptr || length < DRAV_DEVICE_KEY_SIZE) {
        rc = DRAV_E_INVALID_ARGUMENT;
    } else if (ctx->hDev != nullptr) {
        rc = l_authenticate(ctx, key);
    }
    // The temporary key never outlives the call.
    drav_c_ctxCloseKey(ctx);
    return rc;
}

long GM_SKF_CTX_ChangeDevAuthKey(GM_SKF_CTX* ctx, const unsigned char* key, uint32_t length) {
    if (ctx == nullptr || ctx->module == nullptr || ctx->hDev == nullptr) {
        return DRAV_E_DEVICE_AUTH;
    }
    const auto changeKey = GM_SKF_BIND(ctx->module, SKF_ChangeDevAuthKey);
    if (changeKey == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    if (key == nullptr || length == 0) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_skfResult(changeKey(ctx->hDev, const_cast<BYTE*>(key), length));
}
