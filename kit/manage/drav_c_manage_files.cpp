// The files of an area: "Version", the user records "Licence" and files named by the caller.

#include <cstring>

#include "api/drav_c_area.h"
#include "base/drav_c_codes.h"
#include "log/drav_logger.h"
#include "manage/drav_c_manage.h"
#include "token/store/vlto_gm_skf_store.h"

namespace {

static const char* const kLogFile = "drav_c_api";
// DRAV_C_SetVersion writes this name in whichever area its selector picks, so each area can hold
// its own copy.
constexpr const char* kVersionFile = "Version";

// The pattern's steps 1 to 3 for a file of the usage's area.
long l_openWithPin(CDravTokenOp& op, uint32_t usage, const char* pin) {
    // The handle is judged before the PIN, so a handle without context gives DRAV_MISSING even
    // when the PIN is null too.
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    // Only a null PIN stops here, before the area is opened; an empty text goes on to VerifyPin.
    if (pin == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // Any non-zero result is a failure and is handed back unchanged, so no PIN is tried unless the
    // area opened.
    if (long rc = op.Open(usage)) {
        return rc;
    }
    return op.VerifyPin(pin);
}

}  // namespace

// Results come in a fixed order: missing context, unknown selector, null PIN, failed opening,
// failed PIN, then the write's own result.
long DRAV_C_SetVersion(DRAV_HANDLE handle, const char* pin, int32_t area, const unsigned char* data,
                       uint32_t length) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    uint32_t usage = 0;
    // The cast turns a negative selector into a large unsigned one, -1 into 4294967295, and the
    // lookup's false result ends the call before the area is opened.
    if (!drav_c_areaVersionUsage(static_cast<uint32_t>(area), &usage)) {
        return DRAV_E_NOT_SUPPORTED;
    }
    if (long rc = l_openWithPin(op, usage, pin)) {
        return rc;
    }
    return GM_SKF_CTX_SetFileIntoCryptoDevice(op.Context(), kVersionFile, data, length);
}

long DRAV_C_GetLicence(DRAV_HANDLE handle, unsigned char* buffer, uint32_t* length) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    if (long rc = op.Open(DRAV_USAGE_LICENCE)) {
        return rc;
    }
    return GM_SKF_CTX_GetFileFromCryptoDevice(op.Context(), DRAV_LICENCE_FILE, buffer, length);
}

// The unnamed third parameter is ignored, whatever the caller passes.
long DRAV_C_SetLicence(DRAV_HANDLE handle, const char* pin, uint32_t, const unsigned char* data,
                       uint32_t length) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    // A longer PIN is refused: cutting it would let its first 16 characters pass for it.
    if (pin != nullptr && strnlen(pin, DRAV_PIN_MAX + 1) > DRAV_PIN_MAX) {
        // The count stops one past the limit, so a very long text is not scanned to its end. A
        // null PIN skips this test and gets the same code from l_openWithPin.
        return DRAV_E_INVALID_ARGUMENT;
    }
    long rc = l_openWithPin(op, DRAV_USAGE_LICENCE, pin);
    // The record is written only after the PIN passed; otherwise rc keeps the opening or PIN
    // failure for the log line and the caller.
    if (rc == DRAV_OK) {
        rc = GM_SKF_CTX_SetLicence(op.Context(), data, length);
    }
    DRAV_LOG("DRAV_C_SetLicence end:", rc);
    return rc;
}

// The usage is taken as the caller gives it, with no selector lookup; l_openWithPin makes the
// context check.
long DRAV_C_WriteUkeyFile(DRAV_HANDLE handle, const char* pin, uint32_t usage, const char* name,
                          const unsigned char* data, uint32_t length) {
    CDravTokenOp op(handle);
    if (long rc = l_openWithPin(op, usage, pin)) {
        return rc;
    }
    return GM_SKF_CTX_SetFileIntoCryptoDevice(op.Context(), name, data, length);
}

long DRAV_C_ReadUkeyFile(DRAV_HANDLE handle, const char* pin, uint32_t usage, const char* name,
                         unsigned char* buffer, uint32_t* length) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    if (long rc = op.Open(usage)) {
        return rc;
    }
    // l_openWithPin cannot serve here because it refuses a null PIN: in this call null and "" both
    // mean reading without verification.
    if (pin != nullptr && pin[0] != '\0') {
        if (long rc = op.VerifyPin(pin)) {
            return rc;
        }
    }
    return GM_SKF_CTX_GetFileFromCryptoDevice(op.Context(), name, buffer, length);
}

long DRAV_C_DeleteFile(DRAV_HANDLE handle, const char* pin, uint32_t usage, const char* name) {
    CDravTokenOp op(handle);
    if (long rc = l_openWithPin(op, usage, pin)) {
        return rc;
    }
    // The name is looked at after the PIN, so a wrong PIN is reported ahead of a null name.
    if (name == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return GM_SKF_CTX_DeleteFile(op.Context(), name);
}
