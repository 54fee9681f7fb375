// The seal PIN: proven before a seal file is written, and handed over to the seal commands
// only after a PIN was proven on the token.

#include <cstring>

#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "device/vlto_gm_skf.h"
#include "seal/area/drav_c_seal_area.h"
#include "seal/area/drav_c_seal_session.h"

namespace {

uint32_t l_pinLength(const char* pin) {
    return static_cast<uint32_t>(strnlen(pin, DRAV_SEAL_PIN_MAX));
}

// The seal PIN text with its NUL; the length written back is what the token is given.
long l_handOut(const char* sealPin, char* out, uint32_t* length) {
    if (out == nullptr || length == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    uint32_t capacity = *length;
    if (uint32_t rc = drav_c_putText(sealPin, strlen(sealPin), out, &capacity, true)) {
        *length = capacity;
        return rc;
    }
    *length = l_pinLength(sealPin);
    return DRAV_OK;
}

bool l_empty(const char* pin) {
    return pin == nullptr || pin[0] == '\0';
}

// The user PIN proven in the area of a usage.
long l_proveIn(CDravTokenOp& op, uint32_t usage, const char* userPin) {
    long rc = op.Open(usage);
    if (rc == DRAV_OK) {
        rc = op.VerifyPin(userPin);
    }
    op.Close();
    return rc;
}

}  // namespace

long drav_c_sealOpenWithPin(CDravTokenOp& op, const char* pin) {
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    if (l_empty(pin)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (long rc = op.Open(DRAV_USAGE_SEAL_CERT_CHAIN)) {
        return rc;
    }
    return GM_SKF_CTX_VerifyPin(op.Context(), pin, l_pinLength(pin));
}

long DRAV_C_GetSealSessionPinSpec(DRAV_HANDLE handle, const char* sealPin, char* out,
                                  uint32_t* length) {
    CDravTokenOp op(handle);
    if (!op.HasContext() || l_empty(sealPin)) {
        return DRAV_MISSING;
    }
    if (long rc = drav_c_sealOpenWithPin(op, sealPin)) {
        return rc;
    }
    return l_handOut(sealPin, out, length);
}

long DRAV_C_GetSealSessionPin(DRAV_HANDLE handle, const char* sealPin, const char* userPin,
                              char* out, uint32_t* length) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    if (userPin == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (l_proveIn(op, DRAV_USAGE_RSA_SIGN, userPin) != DRAV_OK) {
        if (long rc = l_proveIn(op, DRAV_USAGE_SM2_SIGN, userPin)) {
            return rc;
        }
    }
    if (l_empty(sealPin)) {
        return DRAV_MISSING;
    }
    return l_handOut(sealPin, out, length);
}
