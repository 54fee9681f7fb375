#include "SkfLib.h"

#include <dlfcn.h>

bool SkfLib::Open(const char* path, std::string* why) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        *why = dlerror();
        return false;
    }
#define KV_SKF_LOAD(name)                                          \
    name = reinterpret_cast<decltype(name)>(dlsym(handle, #name)); \
    if (name == nullptr) {                                         \
        *why = "missing export " #name;                            \
        return false;                                              \
    }
    KV_SKF_CLIENT_FUNCTIONS(KV_SKF_LOAD)
#undef KV_SKF_LOAD
#define KV_SKF_TAKE(name) name = reinterpret_cast<decltype(name)>(dlsym(handle, #name));
    KV_SKF_CLIENT_EXTENSIONS(KV_SKF_TAKE)
#undef KV_SKF_TAKE
#define KV_SKF_TAKE_TYPED(name, type) name = reinterpret_cast<type>(dlsym(handle, #name));
    KV_SKF_CLIENT_DRIVER_EXTENSIONS(KV_SKF_TAKE_TYPED)
#undef KV_SKF_TAKE_TYPED
    return true;
}
