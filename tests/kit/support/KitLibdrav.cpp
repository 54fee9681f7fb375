/*
 * Opens a shared library, keeps the loader's message when that fails, and picks the library's path
 * from the environment.
 */
#include "KitLibdrav.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>

namespace KitTest {

CKitLibdrav::CKitLibdrav(const std::string& path) : path_(path) {
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
        const char* why = dlerror();
        error_ = why != nullptr ? why : "dlopen failed";
    }
}

void* CKitLibdrav::Symbol(const char* name) const {
    return module_ != nullptr ? dlsym(module_, name) : nullptr;
}

const char* LibdravPath() {
    const char* path = getenv("KIT_LIBDRAV");
    return path != nullptr && path[0] != '\0' ? path : KIT_LIBDRAV1;
}

int LibdravBuild() {
    // Any path not spelled exactly like KIT_LIBDRAV2 counts as build 1.
    return std::strcmp(LibdravPath(), KIT_LIBDRAV2) == 0 ? 2 : 1;
}

}  // namespace KitTest
