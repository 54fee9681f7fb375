/*
 * Verifies, unblocks and changes PINs in the application that an earlier open or recreate left in
 * the context. Each operation checks for that application, binds its SKF function and returns that
 * function's result. The two user PIN checks share one path, which copies the PIN, makes the
 * attempt, reads the counters and logs them; the other operations pass the caller's text straight
 * through and drop the retry count.
 */
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>

#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "device/vlto_gm_skf_internal.h"

namespace {

// The PIN counters after a verification, as the log records them:
// {"SKF_VerifyPIN: maxretryCnt":"10","retryCnt":"9","IsDefaultPin":"0"}.
void l_logCounters(long result, ULONG maximum, ULONG left, BOOL isDefault) {
    // The counters are logged as JSON strings, not numbers; 16 bytes hold any 32-bit value with
    // its sign and terminator.
    char numbers[3][16];
    snprintf(numbers[0], sizeof(numbers[0]), "%u", maximum);
    snprintf(numbers[1], sizeof(numbers[1]), "%u", left);
    snprintf(numbers[2], sizeof(numbers[2]), "%d", isDefault);
    cJSON* record = cJSON_CreateObject();
    cJSON_AddStringToObject(record, "SKF_VerifyPIN: maxretryCnt", numbers[0]);
    cJSON_AddStringToObject(record, "retryCnt", numbers[1]);
    cJSON_AddStringToObject(record, "IsDefaultPin", numbers[2]);
    char* text = cJSON_PrintUnformatted(record);
    DRAV_LOG(text, result);
    cJSON_free(text);
    cJSON_Delete(record);
}

long l_verifyUserPin(GM_SKF_CTX* ctx, const char* pin, uint32_t length, uint32_t* retries) {
    if (!drav_c_ctxHasApplication(ctx)) {
        return DRAV_E_NO_KEYSN_OR_APPLICATION;
    }
    // A null PIN is accepted only with length 0, where nothing is copied from it.
    if (pin == nullptr && length > 0) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const auto verifyPin = GM_SKF_BIND(ctx->module, SKF_VerifyPIN);
    // This entry point is optional: without it the attempt still runs, left keeps what
    // SKF_VerifyPIN wrote, and the log shows 0 for the maximum and the default flag.
    const auto getPinInfo = GM_SKF_BIND(ctx->module, SKF_GetPINInfo);
    if (verifyPin == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    // The PIN need not be terminated: its given length is what is verified.
    CDravWiped copy;
    // The length is widened before 1 is added, so with a 64-bit size_t the largest uint32_t length
    // does not wrap to 0. A failed allocation shares its code with a missing application.
    if (!copy.Allocate(static_cast<size_t>(length) + 1)) {
        return DRAV_E_NO_KEYSN_OR_APPLICATION;
    }
    if (length > 0) {
        std::copy(pin, pin + length, copy.chars());
    }
    ULONG left = 0;
    const long rc = verifyPin(ctx->hApplication, USER_TYPE, copy.chars(), &left);
    ULONG maximum = 0;
    BOOL isDefault = 0;
    // This must follow the attempt, so that left is the count after it. The query's own result is
    // ignored; the caller gets the result of the verification.
    if (getPinInfo != nullptr) {
        getPinInfo(ctx->hApplication, USER_TYPE, &maximum, &left, &isDefault);
    }
    if (retries != nullptr) {
        *retries = left;
    }
    l_logCounters(rc, maximum, left, isDefault);
    return rc;
}

}  // namespace

long GM_SKF_CTX_VerifyPin(GM_SKF_CTX* ctx, const char* pin, uint32_t length) {
    return l_verifyUserPin(ctx, pin, length, nullptr);
}

long GM_SKF_CTX_VerifyPinRetryCnt(GM_SKF_CTX* ctx, const char* pin, uint32_t length,
                                  uint32_t* retries) {
    return l_verifyUserPin(ctx, pin, length, retries);
}

long GM_SKF_CTX_VerifyAdminPin(GM_SKF_CTX* ctx, const char* adminPin, uint32_t) {
    if (!drav_c_ctxHasApplication(ctx)) {
        return DRAV_E_NO_KEYSN_OR_APPLICATION;
    }
    const auto verifyPin = GM_SKF_BIND(ctx->module, SKF_VerifyPIN);
    if (verifyPin == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    // The SKF function needs somewhere to write the tries left; this interface has no way to hand
    // them on.
    ULONG retries = 0;
    return verifyPin(ctx->hApplication, ADMIN_TYPE, const_cast<char*>(adminPin), &retries);
}

long GM_SKF_CTX_UnLockUserPinByAdminPin(GM_SKF_CTX* ctx, const char* adminPin, uint32_t,
                                        const char* newPin, uint32_t, uint32_t*) {
    if (!drav_c_ctxHasApplication(ctx)) {
        return DRAV_E_UNBLOCK;
    }
    const auto unblockPin = GM_SKF_BIND(ctx->module, SKF_UnblockPIN);
    if (unblockPin == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    ULONG retries = 0;
    return unblockPin(ctx->hApplication, const_cast<char*>(adminPin), const_cast<char*>(newPin),
                      &retries);
}

long GM_SKF_CTX_ChangeUserPin(GM_SKF_CTX* ctx, const char* oldPin, uint32_t, const char* newPin,
                              uint32_t) {
    if (!drav_c_ctxHasApplication(ctx)) {
        return DRAV_E_NO_KEYSN_OR_APPLICATION;
    }
    const auto changePin = GM_SKF_BIND(ctx->module, SKF_ChangePIN);
    if (changePin == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    ULONG retries = 0;
    return changePin(ctx->hApplication, USER_TYPE, const_cast<char*>(oldPin),
                     const_cast<char*>(newPin), &retries);
}
