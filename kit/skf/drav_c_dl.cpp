#include "skf/drav_c_dl.h"

#include <dlfcn.h>

#include <cstdio>

void* LoadLibraryA(const char* path) {
    if (path == nullptr || path[0] != '/') {
        printf("Dll %s open error:%s.\n", path != nullptr ? path : "(null)",
               "not an absolute path");
        return nullptr;
    }
    void* module = dlopen(path, RTLD_LAZY);
    if (module == nullptr) {
        const char* why = dlerror();
        printf("Dll %s open error:%s.\n", path, why != nullptr ? why : "unknown");
    }
    return module;
}

int FreeLibrary(void* module) {
    return module != nullptr ? dlclose(module) : 0;
}

void* GetProcAddress(void* module, const char* name) {
    if (module == nullptr || name == nullptr) {
        return nullptr;
    }
    return dlsym(module, name);
}
