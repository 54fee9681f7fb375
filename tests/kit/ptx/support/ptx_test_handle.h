// A module handle for tests, released with its generator when it goes out of scope.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gm/drbg/gm_handle.h"

namespace ptx_test {

struct HandleFree {
    void operator()(PtxHandle h) const { UninitializePtxHandle(h); }
};
using Handle = std::unique_ptr<PtxHandleCell, HandleFree>;

// A handle whose generator is seeded with 256 bytes of the given value: two handles of one
// value draw the same numbers.
inline Handle NewHandle(uint8_t fill) {
    const std::vector<uint8_t> entropy(256, fill);
    PtxHandle h = nullptr;
    EXPECT_EQ(0u, InitializePtxHandle(&h, entropy.data(), 256));
    return Handle(h);
}

}  // namespace ptx_test
