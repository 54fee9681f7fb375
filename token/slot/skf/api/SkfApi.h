#pragma once
// The SKF interface as the token library exports it: the 78 functions of GM/T 0016-2012 and the
// library's extensions, declared by the header applications include (gmt0016/kvvelto_skf.h,
// installed as <kvvelto/kvvelto_skf.h>) from their rows, which say what each extension does.
// SkfExports.cpp proves every definition has its row's type. Every function returns a SAR_*
// code and never lets a C++ exception out.

#include "gmt0016/SkfFunctions.h"
#include "gmt0016/kvvelto_skf.h"
