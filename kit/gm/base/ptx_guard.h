// The barrier of the module's exported functions: no C++ exception crosses into the caller;
// running out of memory anywhere below becomes the module's code 4.
#pragma once

#include <cstdint>
#include <exception>

#include "gm/base/ptx_codes.h"

namespace ptx {

template <typename F>
uint32_t Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception&) {
        return kErrNoMemory;  // bad_alloc, or a length_error on a size no allocation could meet
    }
}

}  // namespace ptx
