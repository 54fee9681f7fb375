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

// A handle: the session context of the token named at initialisation (null when it could not
// be made; the handle then counts as missing for token operations).
struct DRAV_HANDLE_ST {
    GM_SKF_CTX* ctx;
};
typedef DRAV_HANDLE_ST* DRAV_HANDLE;

constexpr uint32_t DRAV_KIT_VERSION = 0x00095560;

// Opens a handle for the token named by keySN (the layout is used unless the token's first
// application is "SM-Application"; the reserved word is passed on, not used). A missing or empty
// keySN, or no memory for the handle: DRAV_E_NO_KEYSN_OR_APPLICATION and nothing is created.
// Otherwise the handle is stored through handle whatever the session's result, which is the
// result: the caller ends the handle with DRAV_C_Finalize in every case.
DRAV_EXPORT long DRAV_C_Initialize(DRAV_HANDLE* handle, uint32_t reserved, const char* keySN,
                                   uint32_t layout);

// Ends the handle and its session (the device is disconnected); null: nothing. Always 0.
DRAV_EXPORT long DRAV_C_Finalize(DRAV_HANDLE handle);

// The kit version 0x00095560; 0.
DRAV_EXPORT long DRAV_C_GetVersion(uint32_t* version);
DRAV_EXPORT long l_GetVersion(uint32_t* version);

// Releases a buffer an export allocated for the caller; null is ignored; 0.
DRAV_EXPORT long DRAV_C_MALLOC_FREE(void* buffer);

// The JSON list of plugged tokens [{"keySN","vid","skfLib","type"},...] by the listing's rule
// (device discovery), its 32-bit result widened with its sign.
DRAV_EXPORT long DRAV_C_ListPluginDevice(char* buffer, uint32_t* length);

// The keySNs alone, each followed by a NUL and the whole by one more NUL; the length written back
// is their lengths with their NULs plus one. A null buffer: the length query of
// DRAV_C_ListPluginDevice. No token: DRAV_E_NO_TOKEN; a listing failure: its result.
DRAV_EXPORT long DRAV_C_ListKeySNDevice(char* buffer, uint32_t* length);

// The JSON array of the vids whose library failed to load (device discovery), its result
// widened with its sign.
DRAV_EXPORT long DRAV_C_GetDeviceErrStatus(char* buffer, uint32_t* length);
