#pragma once
// A PKCS#11 module as an application loads it: dlopen of the file, its C_GetFunctionList, and
// dlclose when the owner goes. Nothing of the module is linked: every call goes through the
// function list, as in any client.

#include <p11-kit/pkcs11.h>

#include <string>

class CP11Module {
public:
    explicit CP11Module(const std::string& path);
    ~CP11Module();
    CP11Module(const CP11Module&) = delete;
    CP11Module& operator=(const CP11Module&) = delete;

    // The function list, or null when the file did not load (Error() says why).
    CK_FUNCTION_LIST* F() const { return functions_; }
    const std::string& Error() const { return error_; }
    // Another export of the module (its SKF face, say), or null.
    void* Symbol(const char* name) const;

private:
    void* handle_ = nullptr;
    CK_FUNCTION_LIST* functions_ = nullptr;
    std::string error_;
};
