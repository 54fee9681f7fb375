#pragma once
// An SKF library of the system as a GM/T 0016 application sees it: loaded with dlopen, every
// function taken by name with dlsym. Nothing else of the library is linked into the tests. The
// standard's functions and the extensions both libraries export must all be there; the
// extensions of either library are taken when the library has them (null otherwise).

#include <string>

#include "gmt0016/SkfFunctions.h"

// The second driver's own extensions the cases call. Of the token library's, SKF_RSADecrypt is
// the one the cases call on both libraries, with the key choice as a character (the driver reads
// the same argument as an int).
#define KV_SKF_CLIENT_DRIVER_EXTENSIONS(X) \
    X(SKF_GenExtEccKey)                    \
    X(SKF_PrvKeyDecrypt)                   \
    X(SKF_GetVersion)                      \
    X(SKF_GetContianerType)                \
    X(SKF_GetContianerProperty)

// Every function typed by its GM/T 0016 row and named as exported.
struct SkfLib {
#define KV_SKF_STANDARD(name, ...) gmt0016::Fn_##name* name = nullptr;
#define KV_SKF_SHARED(name, ...) gmt0016::shared::Fn_##name* name = nullptr;
#define KV_SKF_TOKEN_LIBRARY(name, ...) gmt0016::kvvelto::Fn_##name* name = nullptr;
#define KV_SKF_DRIVER(name, ...) gmt0016::drav1r99::Fn_##name* name = nullptr;
    GMT0016_FUNCTIONS(KV_SKF_STANDARD)
    GMT0016_SHARED_EXTENSIONS(KV_SKF_SHARED)
    GMT0016_KVVELTO_EXTENSIONS(KV_SKF_TOKEN_LIBRARY)
    KV_SKF_CLIENT_DRIVER_EXTENSIONS(KV_SKF_DRIVER)
#undef KV_SKF_STANDARD
#undef KV_SKF_SHARED
#undef KV_SKF_TOKEN_LIBRARY
#undef KV_SKF_DRIVER

    // Loads the library and every function; the reason on failure.
    bool Open(const char* path, std::string* why);
    void* handle = nullptr;
};
