/*
 * Combines the result of the self-tests with the reseed counter of the handle's generator into one
 * code.
 */
#include "gm/base/gm_codes.h"
#include "gm/drbg/hash_drbg.h"
#include "gm/drbg/gm_handle_cell.h"
#include "gm/selftest/gm_self_test.h"
#include "gm/selftest/gm_status.h"

using namespace gm;

DRAV_EXPORT uint32_t PTX_get_status(PtxHandle handle) {
    uint32_t rc = PTX_test_crypto_algorithm();
    if (rc != kOk) {
        return rc;
    }
    // Checked after the self-tests, so their failure is reported even for a null handle.
    if (handle == nullptr) {
        return kErrNullArgument;
    }
    uint64_t counter = 0;
    rc = PTX_sm3_hash_drbg_get_reseed_counter(handle->drbg, &counter);
    if (rc != kOk) {
        return rc;
    }
    return counter >= drbg::kReseedInterval ? kErrReseedRequired : kOk;
}
