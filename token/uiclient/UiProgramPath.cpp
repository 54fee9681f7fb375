#include "uiclient/UiProgramPath.h"

#include <dlfcn.h>

#include <string>

namespace {

std::string Resolve() {
    const std::string fixed = KV_UI_PROGRAM_PATH;
    if (!fixed.empty())
        return fixed;
    // The file this code was loaded from: the token library, or a program that links it.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&KvUiProgramPath), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string folder = info.dli_fname;
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    return folder + "/" + KV_UI_PROGRAM_FROM_LIBRARY;
}

}  // namespace

const char* KvUiProgramPath() {
    static const std::string path = Resolve();
    return path.c_str();
}
