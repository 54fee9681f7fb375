#pragma once
// libdrav.so as an application loads it (dlopen), with its exports found by name.

#include <string>

namespace KitTest {

class CKitLibdrav {
public:
    explicit CKitLibdrav(const std::string& path);
    bool Ready() const { return module_ != nullptr; }
    std::string Error() const { return error_; }
    const std::string& Path() const { return path_; }

    // An export of the library, typed; null when it does not export the name.
    template <typename F>
    F Fn(const char* name) const {
        return reinterpret_cast<F>(Symbol(name));
    }

private:
    void* Symbol(const char* name) const;
    std::string path_;
    void* module_ = nullptr;
    std::string error_;
};

// The two builds of the deliverable, and the one a test run is given (environment KIT_LIBDRAV,
// set per CTest registration; the first build without it).
const char* LibdravPath();
int LibdravBuild();

}  // namespace KitTest
