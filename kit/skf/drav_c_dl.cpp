#include "skf/drav_c_dl.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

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

// The library opened, or null with the reason in *why. An absolute path is loaded by its
// canonical form, and only when no other user can change the file or a folder on its way (its
// constructor would run with our rights); a bare name is the loader's to find.
void* l_open(const char* path, std::string* why) {
    if (const char* refused = l_refusal(path)) {
        *why = refused;
        return nullptr;
    }
    std::string trusted = path;
    if (path[0] == '/' && !drav_c_trustedPath(path, &trusted, why)) {
        return nullptr;
    }
    void* module = dlopen(trusted.c_str(), RTLD_LAZY);
    if (module == nullptr) {
        const char* error = dlerror();
        *why = error != nullptr ? error : "unknown";
    }
    return module;
}

}  // namespace

void* LoadLibraryA(const char* path, std::string* why) {
    std::string reason;
    void* module = l_open(path, &reason);
    if (module == nullptr) {
        drav_c_print("Dll %s open error:%s.\n", path != nullptr ? path : "(null)", reason.c_str());
        if (why != nullptr) {
            *why = std::move(reason);
        }
    }
    return module;
}

void* GetProcAddress(void* module, const char* name) {
    if (module == nullptr || name == nullptr) {
        return nullptr;
    }
    return dlsym(module, name);
}
