// The cell behind PtxHandle, for the module's own code.
#pragma once

#include "gm/drbg/ptx_handle.h"

struct PtxHandleCell {
    PTX_SM3_HASH_DRBG* drbg = nullptr;
};
