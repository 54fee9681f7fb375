// The barrier of the national algorithms' exported functions (and of the collaborative steps
// built on them): no C++ exception crosses into the caller; running out of memory anywhere below
// becomes code 4.
#pragma once

#include <cstdint>
#include <exception>

#include "gm/base/gm_codes.h"

namespace gm {

template <typename F>
uint32_t Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception&) {
        return kErrNoMemory;  // bad_alloc, or a length_error on a size no allocation could meet
    }
}

}  // namespace gm
