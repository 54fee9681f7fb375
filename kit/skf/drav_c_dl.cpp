#include "skf/drav_c_dl.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/drav_c_print.h"
#include "base/drav_c_trust.h"

namespace {

// Whether the loader's search path, which a bare name goes to, may hold the working directory:
// LD_LIBRARY_PATH with an empty or relative entry.
bool l_searchPathHasWorkingDirectory() {
    const char* path = std::getenv("LD_LIBRARY_PATH");
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    for (const char* entry = path;; ++entry) {
        const char* end = std::strchr(entry, ':');
        if (*entry != '/') {
            return true;  // empty ("::", a leading or trailing ':') or relative
        }
        if (end == nullptr) {
            return false;
        }
        entry = end;
    }
}

// Why the name may not be loaded, or null.
const char* l_refusal(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return "no library named";
    }
    if (path[0] == '/') {
        return nullptr;
    }
    if (std::strchr(path, '/') != nullptr) {
        return "a relative path";
    }
    return l_searchPathHasWorkingDirectory()
               ? "a bare name with the working directory in LD_LIBRARY_PATH"
               : nullptr;
}

// The path to load for an absolute library path: its canonical form when no other user can
// change the file or a folder on its way (its constructor would run with our rights), else
// empty.
std::string l_trustedLibrary(const char* path) {
    std::string canonical;
    return drav_c_trustedPath(path, &canonical) ? canonical : std::string();
}

}  // namespace

void* LoadLibraryA(const char* path) {
    if (const char* why = l_refusal(path)) {
        drav_c_print("Dll %s open error:%s.\n", path != nullptr ? path : "(null)", why);
        return nullptr;
    }
    // A bare name is the loader's to find; an absolute path is loaded only as checked.
    std::string trusted = path;
    if (path[0] == '/') {
        trusted = l_trustedLibrary(path);
        if (trusted.empty()) {
            drav_c_print("Dll %s open error:%s.\n", path,
                         "another user may change it or its folder");
            return nullptr;
        }
    }
    void* module = dlopen(trusted.c_str(), RTLD_LAZY);
    if (module == nullptr) {
        const char* why = dlerror();
        drav_c_print("Dll %s open error:%s.\n", path, why != nullptr ? why : "unknown");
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
