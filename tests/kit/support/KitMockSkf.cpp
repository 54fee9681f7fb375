/*
 * Loads a mock SKF library with dlopen and looks up its control functions by name, keeping them as
 * typed pointers that the class's methods call through. Construction has to succeed before another
 * method is used, because the pointers are null until then. The text getters have the library fill
 * a local buffer and return a copy of it.
 */
#include "KitMockSkf.h"

#include <dlfcn.h>

namespace KitTest {

namespace {

// F is deduced from the member passed in, so that member's declared type alone decides how the
// symbol is called.
template <typename F>
void l_bind(void* module, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(module, name));
}

}  // namespace

CKitMockSkf::CKitMockSkf(const std::string& path) {
    module_ = dlopen(path.c_str(), RTLD_NOW);
    if (module_ == nullptr) {
        return;
    }
    l_bind(module_, "mockskf_addApp", &addApp_);
    l_bind(module_, "mockskf_addContainer", &addContainer_);
    l_bind(module_, "mockskf_addFile", &addFile_);
    l_bind(module_, "mockskf_failNext", &failNext_);
    l_bind(module_, "mockskf_calls", &calls_);
    l_bind(module_, "mockskf_clearCalls", &clearCalls_);
    l_bind(module_, "mockskf_openHandles", &openHandles_);
    l_bind(module_, "mockskf_lastPin", &lastPin_);
    l_bind(module_, "mockskf_describe", &describe_);
    l_bind(module_, "mockskf_reset", &reset_);
}

// The library stays loaded: the kit never closes what it loaded either.
CKitMockSkf::~CKitMockSkf() = default;

std::string CKitMockSkf::Calls() const {
    char text[8192];
    calls_(text, sizeof(text));
    return text;
}

std::string CKitMockSkf::LastPin() const {
    char text[512];
    lastPin_(text, sizeof(text));
    return text;
}

std::string CKitMockSkf::Describe(const std::string& serial, const std::string& app) const {
    char text[1024];
    describe_(serial.c_str(), app.c_str(), text, sizeof(text));
    return text;
}

}  // namespace KitTest
