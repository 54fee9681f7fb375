#pragma once
// What the signing commands share: results of unknown size.

#include <cstdint>

#include "ci/record/drav_c_ci_read.h"

// A result of unknown size: a size query, then the result into a buffer of that size.
template <typename Produce>
long drav_c_ci_sized(Produce produce, DravCiBytes* out) {
    uint32_t length = 0;
    long rc = produce(nullptr, &length);
    if (rc != 0) {
        return rc;
    }
    out->resize(length);
    rc = produce(out->data(), &length);
    out->resize(rc == 0 ? length : 0);
    return rc;
}
