#pragma once
// The driver's SKF interface: the 78 functions of GM/T 0016-2012 and the driver's extensions,
// declared by the header applications include (gmt0016/drav_1r99.h, installed as
// <kvvelto/drav_1r99.h>) from their rows, which say what each extension does.
// Skf2Exports.cpp proves every definition has its row's type. Every function returns a SAR_*
// code and lets no C++ exception out.
//
// The SKF device name is the token's eight-digit serial text. Handles are opaque; a released
// handle, or any value the driver did not hand out, is answered SAR_INVALIDHANDLEERR. Outputs
// with a length follow the standard's rule: a null buffer asks for the length, a buffer shorter
// than the result gets the length and SAR_BUFFER_TOO_SMALL. The MAC functions are not offered.

#include "gmt0016/SkfFunctions.h"
#include "gmt0016/drav_1r99.h"
