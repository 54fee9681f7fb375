#include "P11Module.h"

#include <dlfcn.h>

CP11Module::CP11Module(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = why != nullptr ? why : "dlopen failed";
        return;
    }
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"));
    if (getList == nullptr) {
        error_ = "no C_GetFunctionList";
        return;
    }
    if (getList(&functions_) != CKR_OK || functions_ == nullptr) {
        functions_ = nullptr;
        error_ = "C_GetFunctionList failed";
    }
}

void* CP11Module::Symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

CP11Module::~CP11Module() {
    if (handle_ != nullptr)
        dlclose(handle_);
}
