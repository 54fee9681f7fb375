#pragma once
// The driver's SKF interface: the 78 functions of GM/T 0016-2012 and the driver's extensions,
// declared from their rows (gmt0016/SkfFunctions.h), which say what each extension does.
// Skf2Exports.cpp proves every definition has its row's type. Every function returns a SAR_*
// code and lets no C++ exception out.
//
// The SKF device name is the token's eight-digit serial text. Handles are opaque; a released
// handle, or any value the driver did not hand out, is answered SAR_INVALIDHANDLEERR. Outputs
// with a length follow the standard's rule: a null buffer asks for the length, a buffer shorter
// than the result gets the length and SAR_BUFFER_TOO_SMALL. The MAC functions are not offered.

#include "skf2/base/Skf2Export.h"
#include "gmt0016/SkfFunctions.h"

#define SKF2_DECLARE(name, ret, params) SKF2_EXPORT ret name params;
GMT0016_FUNCTIONS(SKF2_DECLARE)
GMT0016_SHARED_EXTENSIONS(SKF2_DECLARE)
GMT0016_DRAV1R99_EXTENSIONS(SKF2_DECLARE)
#undef SKF2_DECLARE
