#include "skf/drav_c_dl.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "base/drav_c_trust.h"

namespace {

// The path to load for an absolute library path: its canonical form when no other user can
// change the file or a folder on its way (its constructor would run with our rights), else
// empty.
std::string l_trustedLibrary(const char* path) {
    std::string canonical;
    return drav_c_trustedPath(path, &canonical) ? canonical : std::string();
}

}  // namespace

void* LoadLibraryA(const char* path) {
    if (path == nullptr || path[0] != '/') {
        printf("Dll %s open error:%s.\n", path != nullptr ? path : "(null)",
               "not an absolute path");
        return nullptr;
    }
    const std::string trusted = l_trustedLibrary(path);
    if (trusted.empty()) {
        printf("Dll %s open error:%s.\n", path, "another user may change it or its folder");
        return nullptr;
    }
    void* module = dlopen(trusted.c_str(), RTLD_LAZY);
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
