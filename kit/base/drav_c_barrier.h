#pragma once
// Every exported function of the kit is a barrier: no C++ exception crosses into the
// application, whose frames may be C. The only exceptions the kit's code can meet are
// allocation failures of the standard containers, answered with the function's memory code.

#include <new>
#include <utility>

template <typename Result, typename Body>
Result drav_c_barrier(Result onError, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return onError;
    }
}
