// The cell behind PtxHandle, for the kit's own code.
#pragma once

#include "gm/drbg/gm_handle.h"

struct PtxHandleCell {
    PTX_SM3_HASH_DRBG* drbg = nullptr;
};
