#pragma once
// A scratch folder of a test (removed with its content when the object goes), and small file
// helpers.

#include <string>

namespace KitTest {

class CKitScratch {
public:
    CKitScratch();
    ~CKitScratch();
    CKitScratch(const CKitScratch&) = delete;
    CKitScratch& operator=(const CKitScratch&) = delete;

    const std::string& Dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);
std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);

// Runs body in a child process and returns true when it exited cleanly without a failed
// expectation (its failures are printed by the child). For state the kit keeps for the life of a
// process (the configuration cache, the library table), each case gets a process of its own.
bool RunForked(void (*body)(void* context), void* context, int timeoutSec = 60);

template <typename F>
bool RunForked(F&& body, int timeoutSec = 60) {
    auto call = [&body] { body(); };
    using Call = decltype(call);
    return RunForked([](void* f) { (*static_cast<Call*>(f))(); }, &call, timeoutSec);
}

}  // namespace KitTest
