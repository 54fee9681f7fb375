// The collaborative API's client context and its small helpers. Results are the kit's: 0, -1
// (all bits set) for a URL that does not parse, a kit code 0x8208xxxx otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "drav_export.h"
#include "ptx/client/drav_ptx.h"

// Copies the string member key of the JSON text (found ignoring case) into out without a NUL;
// the caller's zeroed buffer must hold the value. 0; DRAV_E_JSON when the text is not JSON or the
// member is missing or not a string; DRAV_E_INVALID_ARGUMENT for a null out. The kit's own code
// uses drav_ptx_json_string, which knows the value's length.
DRAV_EXPORT long l_GetCStringFromJsonByKey(const char* jsonText, const char* key, char* out);

// The same into a string: 0 or DRAV_E_JSON.
long drav_ptx_json_string(const char* jsonText, const char* key, std::string* out);
