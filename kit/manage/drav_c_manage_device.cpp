// Device authentication, the device key, clearing the token, recreating the kit's areas,
// presence flags, the inventory and random bytes.

#include <openssl/rand.h>

#include "api/drav_c_area.h"
#include "base/drav_c_codes.h"
#include "manage/drav_c_manage.h"
#include "token/auth/vlto_gm_skf_auth.h"
#include "token/keys/vlto_gm_skf_keys.h"
#include "token/walk/vlto_gm_skf_walk.h"

namespace {

// Folds a null handle and a handle without a context into one null, so that callers need a single
// test before answering DRAV_MISSING.
GM_SKF_CTX* l_context(DRAV_HANDLE handle) {
    return handle != nullptr ? handle->ctx : nullptr;
}

// The kit's exports answer a refused device key with one code, whatever the token said.
long l_authenticate(GM_SKF_CTX* ctx, const unsigned char* key, uint32_t length) {
    // The key and its length are not checked in this file; that is left to this call, whose
    // invalid-argument answer is passed on below.
    const long rc = GM_SKF_CTX_DoDeviceAuth(ctx, key, length);
    // The result is narrowed to 32 bits for the comparison, since a sign-extended code in a 64-bit
    // long would not equal the unsigned constant.
    if (rc == DRAV_OK || static_cast<uint32_t>(rc) == DRAV_E_INVALID_ARGUMENT) {
        return rc;
    }
    return DRAV_E_DEVICE_AUTH;
}

// Device authentication, then the area of the usage recreated with its PINs.
long l_initArea(DRAV_HANDLE handle, uint32_t usage, const unsigned char* key, uint32_t length,
                const char* adminPin, uint32_t adminRetries, const char* userPin,
                uint32_t userRetries) {
    GM_SKF_CTX* ctx = l_context(handle);
    if (ctx == nullptr) {
        return DRAV_MISSING;
    }
    // The PINs are tested before authentication, so a call with one missing never presents the key
    // to the token.
    if (adminPin == nullptr || userPin == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // Any nonzero result stops here. The order matters, because the next call recreates the area.
    if (long rc = l_authenticate(ctx, key, length)) {
        return rc;
    }
    // The result is kept before the session is closed, so the caller gets the outcome of the
    // creation and not of the cleanup, which runs after a failure too.
    const long rc = GM_SKF_CTX_NewSession(ctx, usage, adminPin, adminRetries, userPin, userRetries);
    // The next operation opens its own area: leaving this one open would only leak its handles.
    GM_SKF_CTX_CloseSession(ctx);
    return rc;
}

}  // namespace

long DRAV_C_DoDeviceAuth(DRAV_HANDLE handle, const unsigned char* key, uint32_t length) {
    GM_SKF_CTX* ctx = l_context(handle);
    return ctx == nullptr ? DRAV_MISSING : l_authenticate(ctx, key, length);
}

long DRAV_C_ChangeDeviceAuthCode(DRAV_HANDLE handle, const unsigned char* oldKey,
                                 uint32_t oldLength, const unsigned char* newKey,
                                 uint32_t newLength) {
    GM_SKF_CTX* ctx = l_context(handle);
    if (ctx == nullptr) {
        return DRAV_MISSING;
    }
    // The new key is judged before the old one is presented, so a bad new key causes no
    // authentication. With a 16-byte minimum, 15 bytes are refused, while a longer key goes on
    // with its full length.
    if (newKey == nullptr || newLength < DRAV_DEVICE_KEY_SIZE) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (long rc = l_authenticate(ctx, oldKey, oldLength)) {
        return rc;
    }
    return GM_SKF_CTX_ChangeDevAuthKey(ctx, newKey, newLength);
}

long DRAV_C_DelAllAppWithAuthCode(DRAV_HANDLE handle, const unsigned char* key, uint32_t length) {
    GM_SKF_CTX* ctx = l_context(handle);
    if (ctx == nullptr) {
        return DRAV_MISSING;
    }
    if (long rc = l_authenticate(ctx, key, length)) {
        return rc;
    }
    // Reached only when the key was accepted within this same call; an earlier DRAV_C_DoDeviceAuth
    // does not stand in for it.
    return GM_SKF_CTX_DelAllApp(ctx);
}

// The four area exports differ only in the usage they hand to l_initArea, which selects the area
// to recreate. Their last parameter is unnamed and ignored, so its value has no effect.
long DRAV_C_InitVeltoRsaArea(DRAV_HANDLE handle, const unsigned char* key, uint32_t length,
                             const char* adminPin, uint32_t adminRetries, const char* userPin,
                             uint32_t userRetries, uint32_t) {
    return l_initArea(handle, DRAV_USAGE_RSA_AREA_INIT, key, length, adminPin, adminRetries,
                      userPin, userRetries);
}

// The SM2 area is selected by its signing usage, whereas the RSA export above uses a usage meant
// for initialisation.
long DRAV_C_InitVeltoSm2Area(DRAV_HANDLE handle, const unsigned char* key, uint32_t length,
                             const char* adminPin, uint32_t adminRetries, const char* userPin,
                             uint32_t userRetries, uint32_t) {
    return l_initArea(handle, DRAV_USAGE_SM2_SIGN, key, length, adminPin, adminRetries, userPin,
                      userRetries);
}

long DRAV_C_InitVeltoStampArea(DRAV_HANDLE handle, const unsigned char* key, uint32_t length,
                               const char* adminPin, uint32_t adminRetries, const char* userPin,
                               uint32_t userRetries, uint32_t) {
    return l_initArea(handle, DRAV_USAGE_SEAL_PICTURE, key, length, adminPin, adminRetries, userPin,
                      userRetries);
}

long DRAV_C_InitVeltoLicenceArea(DRAV_HANDLE handle, const unsigned char* key, uint32_t length,
                                 const char* adminPin, uint32_t adminRetries, const char* userPin,
                                 uint32_t userRetries, uint32_t) {
    return l_initArea(handle, DRAV_USAGE_LICENCE, key, length, adminPin, adminRetries, userPin,
                      userRetries);
}

long DRAV_C_EnumRSAandSM2andSealInfo(DRAV_HANDLE handle, uint32_t* rsa, uint32_t* sm2,
                                     uint32_t* seal) {
    GM_SKF_CTX* ctx = l_context(handle);
    return ctx == nullptr ? DRAV_MISSING : GM_SKF_CTX_EnumRSAandSM2andSealInfo(ctx, rsa, sm2, seal);
}

long DRAV_C_EnumAllInfoInCryptoDevice(DRAV_HANDLE handle, void* reserved1, void* reserved2) {
    GM_SKF_CTX* ctx = l_context(handle);
    return ctx == nullptr ? DRAV_MISSING : GM_SKF_CTX_EnumAllInfo(ctx, reserved1, reserved2);
}

// Draws from one of two sources: OpenSSL's generator on the host when there is no handle, the
// token's generator when there is one.
long DRAV_C_GenRandomBytes(DRAV_HANDLE handle, uint32_t count, unsigned char* out) {
    if (out == nullptr && count > 0) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (handle == nullptr) {
        // A count of 0 succeeds without calling RAND_bytes, so a null out is never passed to it. A
        // failing generator is reported with the same code as a bad argument.
        return count == 0 || RAND_bytes(out, static_cast<int>(count)) == 1
                   ? DRAV_OK
                   : static_cast<long>(DRAV_E_INVALID_ARGUMENT);
    }
    // A handle without a context is refused rather than served from the host generator, so a
    // caller who named a token never gets bytes from elsewhere. The code differs from the
    // DRAV_MISSING of the other exports here.
    if (handle->ctx == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return GM_SKF_CTX_GenRandom(handle->ctx, count, out);
}
