#pragma once
// What the certificate commands share: a handler's body guarded against exceptions. Their codes
// are signed.

#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_read.h"

// A handler's body with no exception crossing out: a short memory is answered as such.
template <typename Body>
long drav_c_ci_guarded(DRAV_RES_PARAM* res, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return drav_c_ci_reply(res, DRAV_E_MEMORY, DravCiSign::kSigned);
    }
}
