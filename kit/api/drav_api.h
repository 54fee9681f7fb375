#pragma once
// A handle on one plugged token, the kit's version, the memory it hands out, and the token
// listings. Part of <kvvelto/drav.h>.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens a handle for the token named by keySN (the layout is used unless the token's first
// application is "SM-Application"; the reserved word is passed on, not used). A missing or empty
// keySN, or no memory for the handle: 0x82080002 and nothing is created.
// Otherwise the handle is stored through handle whatever the session's result, which is the
// result: the caller ends the handle with DRAV_C_Finalize in every case.
DRAV_API long DRAV_C_Initialize(DRAV_HANDLE* handle, uint32_t reserved, const char* keySN,
                                uint32_t layout);

// Ends the handle and its session (the device is disconnected); null: nothing. Always 0.
DRAV_API long DRAV_C_Finalize(DRAV_HANDLE handle);

// The kit version 0x00095560; 0.
DRAV_API long DRAV_C_GetVersion(uint32_t* version);

// Releases a buffer an export allocated for the caller; null is ignored; 0.
DRAV_API long DRAV_C_MALLOC_FREE(void* buffer);

// The JSON list of plugged tokens [{"keySN","vid","skfLib","type"},...] by the listing's rule
// (device discovery), its 32-bit result widened with its sign.
DRAV_API long DRAV_C_ListPluginDevice(char* buffer, uint32_t* length);

// The keySNs alone, each followed by a NUL and the whole by one more NUL; the length written back
// is their lengths with their NULs plus one. A null buffer: the length query of
// DRAV_C_ListPluginDevice. No token: 0x82080051; a listing failure: its result.
DRAV_API long DRAV_C_ListKeySNDevice(char* buffer, uint32_t* length);

// The JSON array of the vids whose library failed to load (device discovery), its result
// widened with its sign.
DRAV_API long DRAV_C_GetDeviceErrStatus(char* buffer, uint32_t* length);

#ifdef __cplusplus
}
#endif
