#pragma once
// The tests' SKF library as the kit loaded it: its control functions (mock_skf_control.h), found
// in the same loaded copy of the library the kit calls.

#include <cstdint>
#include <string>

#include "mock_skf_control.h"

namespace KitTest {

class CKitMockSkf {
public:
    // Loads (or finds) the library at path; Ready() is false when it cannot.
    explicit CKitMockSkf(const std::string& path);
    ~CKitMockSkf();
    CKitMockSkf(const CKitMockSkf&) = delete;
    CKitMockSkf& operator=(const CKitMockSkf&) = delete;

    bool Ready() const { return reset_ != nullptr; }
    void Reset(const std::string& serials) const { reset_(serials.c_str()); }
    void AddApp(const std::string& serial, const std::string& app, const std::string& adminPin,
                const std::string& userPin) const {
        addApp_(serial.c_str(), app.c_str(), adminPin.c_str(), userPin.c_str());
    }
    void AddContainer(const std::string& serial, const std::string& app,
                      const std::string& container) const {
        addContainer_(serial.c_str(), app.c_str(), container.c_str());
    }
    void AddFile(const std::string& serial, const std::string& app, const std::string& file) const {
        addFile_(serial.c_str(), app.c_str(), file.c_str());
    }
    void FailNext(const std::string& function, uint32_t code) const {
        failNext_(function.c_str(), code);
    }
    std::string Calls() const;
    void ClearCalls() const { clearCalls_(); }
    uint32_t OpenHandles() const { return openHandles_(); }
    std::string LastPin() const;
    std::string Describe(const std::string& serial, const std::string& app) const;

private:
    void* module_ = nullptr;
    mockskf_reset_fn reset_ = nullptr;
    mockskf_addApp_fn addApp_ = nullptr;
    mockskf_addContainer_fn addContainer_ = nullptr;
    mockskf_addFile_fn addFile_ = nullptr;
    mockskf_failNext_fn failNext_ = nullptr;
    mockskf_calls_fn calls_ = nullptr;
    mockskf_clearCalls_fn clearCalls_ = nullptr;
    mockskf_openHandles_fn openHandles_ = nullptr;
    mockskf_lastPin_fn lastPin_ = nullptr;
    mockskf_describe_fn describe_ = nullptr;
};

}  // namespace KitTest
