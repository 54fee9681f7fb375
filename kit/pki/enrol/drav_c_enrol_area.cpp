/*
 * Checks the context, then the PIN pointer, before opening the area, so a null PIN never reaches
 * the token.
 */
#include "pki/enrol/drav_c_enrol_area.h"

#include "base/drav_c_codes.h"

long drav_c_enrol_openWithPin(CDravTokenOp& op, uint32_t usage, const char* pin) {
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    if (pin == nullptr) {
        return static_cast<long>(DRAV_E_INVALID_ARGUMENT);
    }
    if (long rc = op.Open(usage)) {
        return rc;
    }
    return op.VerifyPin(pin);
}
