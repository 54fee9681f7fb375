#pragma once
// The kit's function interface: the handle that ties a caller to one plugged token, its opening
// and ending, the version, the memory the kit hands out, and the token listings.
//
// Every export returns a signed 64-bit result: 0, DRAV_MISSING (-1) for a missing handle or
// context, a kit code 0x8208xxxx, or a GM/T 0016 status of the token's library passed up
// unchanged. Output buffers follow the kit's rule (base/drav_c_output.h). Buffers an export
// allocates for the caller are released with DRAV_C_MALLOC_FREE.

#include <cstdint>

#include "device/vlto_gm_skf.h"
#include "drav_export.h"
#include "api/drav_api.h"

// A handle: the session context of the token named at initialisation (null when it could not
// be made; the handle then counts as missing for token operations).
struct DRAV_HANDLE_ST {
    GM_SKF_CTX* ctx;
};

constexpr uint32_t DRAV_KIT_VERSION = 0x00095560;

DRAV_EXPORT long l_GetVersion(uint32_t* version);
