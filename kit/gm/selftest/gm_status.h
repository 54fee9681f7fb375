// The national algorithms' health (self-tests and the handle's generator) and version.
#pragma once

#include <cstdint>

#include "drav_export.h"
#include "gm/drbg/gm_handle.h"

// Runs the self-test set (PTX_test_crypto_algorithm) and returns its first failure; then 1 for
// a null handle, 50 when the handle's generator has made 2^48 requests or more since it was
// seeded (one request before the generator itself refuses), else 0.
DRAV_EXPORT uint32_t PTX_get_status(PtxHandle handle);

// 0x10000 whatever the argument.
DRAV_EXPORT uint32_t PTX_get_version(void* ignored);
