/*
 * Proves knowledge of the device key to a token and replaces that key, through functions looked up
 * in the context's SKF library. Authentication runs in a fixed order: read the device's algorithm,
 * draw the random challenge, load the key as a session key, encrypt the challenge, and hand the
 * cryptogram to SKF_DevAuth. The session key travels in ctx->hKey, the same slot the cipher
 * operations use, so authenticating costs the context whatever session key it held.
 */
#include "token/auth/vlto_gm_skf_auth.h"

#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "device/vlto_gm_skf_internal.h"
#include "token/common/drav_token_common.h"

namespace {

constexpr ULONG kChallengeRandom = 8;
constexpr ULONG kChallengeSize = 16;
constexpr ULONG kCryptogramSize = 32;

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
    // SKF_SetSymmKey gets a private copy of exactly 16 bytes, so the caller's const buffer is not
    // passed to it.
    CDravWiped keyCopy;
    if (!keyCopy.Assign(key, DRAV_DEVICE_KEY_SIZE)) {
        return DRAV_E_MEMORY;
    }
    // hKey is overwritten by the next call; a handle still in it would be lost without being
    // closed.
    drav_c_ctxCloseKey(ctx);
    ULONG rc = setSymmKey(ctx->hDev, keyCopy.data(), algorithm, &ctx->hKey);
    if (rc != SAR_OK) {
        // Whatever the failed call left in hKey is no open key, and drav_c_ctxCloseKey must not
        // try to close it.
        ctx->hKey = nullptr;
        return drav_c_skfResult(rc);
    }
    // All zero: no IV and no padding, so the 16-byte challenge encrypts to 16 bytes.
    BLOCKCIPHERPARAM param{};
    rc = encryptInit(ctx->hKey, param);
    if (rc == SAR_OK) {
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
    DEVINFO info{};
    ULONG rc = getDevInfo(ctx->hDev, &info);
    if (rc != SAR_OK) {
        return drav_c_skfResult(rc);
    }
    // SKF_GenRandom fills the first 8 bytes; the other 8 keep the zeros of this initializer.
    unsigned char challenge[kChallengeSize] = {};
    rc = genRandom(ctx->hDev, challenge, kChallengeRandom);
    if (rc != SAR_OK) {
        return drav_c_skfResult(rc);
    }
    unsigned char cryptogram[kCryptogramSize] = {};
    const long result = l_tokenCryptogram(ctx, key, info.DevAuthAlgId, challenge, cryptogram);
    if (result != DRAV_OK) {
        return result;
    }
    // The buffer holds 32 bytes, but the cryptogram proper is the first 16.
    return drav_c_skfResult(devAuth(ctx->hDev, cryptogram, kChallengeSize));
}

}  // namespace

// A held session key is closed even when the new key is refused as null or too short, so callers
// must set or import theirs again after any call that got past the context check.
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

// Unlike authentication, which uses 16 bytes of a longer key, this passes the full length on to
// the library.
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
