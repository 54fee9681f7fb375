#pragma once
// A PKCS#11 module loaded with dlopen, as applications load one.

#include <dlfcn.h>

#include "p11/types/KvP11Types.h"

// The module's function list; null when it cannot be loaded or gives none.
inline CK_FUNCTION_LIST* KvP11LoadModule(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    auto get =
        library != nullptr
            ? reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST**)>(dlsym(library, "C_GetFunctionList"))
            : nullptr;
    CK_FUNCTION_LIST* f = nullptr;
    return get != nullptr && get(&f) == CKR_OK ? f : nullptr;
}
