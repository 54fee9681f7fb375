#pragma once
// The SKF interface as the token library exports it: the 78 functions of GM/T 0016-2012 and the
// library's extensions, declared from their rows (gmt0016/SkfFunctions.h), which say what each
// extension does. SkfExports.cpp proves every definition has its row's type. Every function
// returns a SAR_* code and never lets a C++ exception out.

#include "platform/base/KvTypes.h"
#include "gmt0016/SkfFunctions.h"

#define KV_SKF_DECLARE(name, ret, params) extern "C" KV_EXPORT ret name params;
GMT0016_FUNCTIONS(KV_SKF_DECLARE)
GMT0016_SHARED_EXTENSIONS(KV_SKF_DECLARE)
GMT0016_KVVELTO_EXTENSIONS(KV_SKF_DECLARE)
#undef KV_SKF_DECLARE
