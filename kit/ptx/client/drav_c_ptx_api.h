// The collaborative API's client context and its small helpers. Results are the kit's: 0, -1
// (all bits set) for a URL that does not parse, a kit code 0x8208xxxx otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "drav_export.h"

struct DRAV_PTX_CTX;

// A new context for the client device named by the string member "DeviceNumber" of the JSON
// text parameters (parametersLen is not read). With a URL of more than 10 characters (its first
// urlLen at most), the signing server is asked "PTXInit" first: a transport failure returns the
// post's code, a reply that is not JSON or has no "status" DRAV_E_JSON, a status other than 200
// DRAV_E_HTTP. A missing or non-string "DeviceNumber" returns DRAV_E_JSON; a device number of
// more than 127 characters or a URL of more than 129 DRAV_E_INVALID_ARGUMENT. An empty device
// number returns 0 and hands out no context: callers test the context as well as the result.
// *context is null unless a context is handed out.
DRAV_EXPORT long DRAV_C_PTX_Initialize(DRAV_PTX_CTX** context, const char* parameters,
                                       uint32_t parametersLen, const char* url, uint32_t urlLen);

// Releases the context and everything it holds (its secrets wiped); null is ignored. 0.
DRAV_EXPORT long DRAV_C_PTX_Finalize(DRAV_PTX_CTX* context);

// The kit's version (DRAV_KIT_VERSION).
DRAV_EXPORT long DRAV_C_PTX_GetVersion(uint32_t* version);

// Copies the string member key of the JSON text (found ignoring case) into out without a NUL;
// the caller's zeroed buffer must hold the value. 0; DRAV_E_JSON when the text is not JSON or the
// member is missing or not a string; DRAV_E_INVALID_ARGUMENT for a null out. The kit's own code
// uses drav_ptx_json_string, which knows the value's length.
DRAV_EXPORT long l_GetCStringFromJsonByKey(const char* jsonText, const char* key, char* out);

// The same into a string: 0 or DRAV_E_JSON.
long drav_ptx_json_string(const char* jsonText, const char* key, std::string* out);
