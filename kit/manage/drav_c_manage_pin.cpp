// User PINs by area selector.

#include <cstring>

#include "api/drav_c_area.h"
#include "base/drav_c_codes.h"
#include "manage/drav_c_manage.h"

namespace {

// The usage whose PIN a selector names; the RSA area for a selector that names none.
uint32_t l_pinUsage(int32_t area) {
    // The default stands when the lookup does not write a usage, which is why its result is
    // ignored: selector 2 gives the SM2 area, selector 3 stays with RSA.
    uint32_t usage = DRAV_USAGE_RSA_SIGN;
    drav_c_areaPinUsage(static_cast<uint32_t>(area), &usage);
    return usage;
}

}  // namespace

// The retry count is written only once a verification was tried; after an earlier return *retries
// still holds the caller's value.
long DRAV_C_VerifyUserPin(DRAV_HANDLE handle, int32_t area, const char* pin, uint32_t* retries) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    if (pin == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (long rc = op.Open(l_pinUsage(area))) {
        return rc;
    }
    uint32_t left = 0;
    const long rc =
        GM_SKF_CTX_VerifyPinRetryCnt(op.Context(), pin, static_cast<uint32_t>(strlen(pin)), &left);
    // The count is handed over for a refused PIN as well as an accepted one, and a caller that
    // does not want it passes null.
    if (retries != nullptr) {
        *retries = left;
    }
    return rc;
}

long DRAV_C_ChangeUserPin(DRAV_HANDLE handle, int32_t area, const char* oldPin,
                          const char* newPin) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    if (oldPin == nullptr || newPin == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (long rc = op.Open(l_pinUsage(area))) {
        return rc;
    }
    // There is no separate verification step: the old PIN goes to the token together with the new
    // one.
    return GM_SKF_CTX_ChangeUserPin(op.Context(), oldPin, static_cast<uint32_t>(strlen(oldPin)),
                                    newPin, static_cast<uint32_t>(strlen(newPin)));
}

long DRAV_C_UnLockUserPinByAdminPin(DRAV_HANDLE handle, uint32_t area, const char* adminPin,
                                    uint32_t adminLength, const char* newPin, uint32_t newLength) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    uint32_t usage = 0;
    // Unlike l_pinUsage, an unknown selector is refused here, so a mistaken value cannot unlock
    // the RSA area's PIN by default.
    if (!drav_c_areaPinUsage(area, &usage)) {
        return DRAV_E_NOT_SUPPORTED;
    }
    if (adminPin == nullptr || newPin == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (long rc = op.Open(usage)) {
        return rc;
    }
    // The administrator PIN is verified on its own first, and a failure returns that call's code
    // before any unlocking is tried.
    if (long rc = GM_SKF_CTX_VerifyAdminPin(op.Context(), adminPin, adminLength)) {
        return rc;
    }
    return GM_SKF_CTX_UnLockUserPinByAdminPin(op.Context(), adminPin, adminLength, newPin,
                                              newLength, nullptr);
}
