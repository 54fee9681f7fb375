/*
 * Binds the function pointers in two passes over the name lists: a name absent from the first two
 * lists ends Open with that name in *why, while one absent from the later lists leaves its pointer
 * null and Open still succeeds.
 */
#include "SkfLib.h"

#include <dlfcn.h>

bool SkfLib::Open(const char* path, std::string* why) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        *why = dlerror();
        return false;
    }
#define KV_SKF_REQUIRE(name, ...)                                  \
    name = reinterpret_cast<decltype(name)>(dlsym(handle, #name)); \
    if (name == nullptr) {                                         \
        *why = "missing export " #name;                            \
        return false;                                              \
    }
    GMT0016_FUNCTIONS(KV_SKF_REQUIRE)
    GMT0016_SHARED_EXTENSIONS(KV_SKF_REQUIRE)
#undef KV_SKF_REQUIRE
#define KV_SKF_TAKE(name, ...) name = reinterpret_cast<decltype(name)>(dlsym(handle, #name));
    GMT0016_KVVELTO_EXTENSIONS(KV_SKF_TAKE)
    KV_SKF_CLIENT_DRIVER_EXTENSIONS(KV_SKF_TAKE)
#undef KV_SKF_TAKE
    return true;
}
