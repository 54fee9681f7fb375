#pragma once
// The token library's SKF face as a GM/T 0016 application reaches it in the same process as the
// PKCS#11 one: the functions taken by name from the loaded module.

#include <string>

#include "P11Module.h"
#include "slot/skf/api/SkfApi.h"

class CDeliverSkf {
public:
    explicit CDeliverSkf(const CP11Module& module);
    // SKF_EnumDev of the tokens present (none is no failure).
    ULONG List() const;
    // The first token's device; SKF_EnumDev's or SKF_ConnectDev's code on failure.
    ULONG Connect(DEVHANDLE* dev) const;
    // The user logged in to the application on the first token: SKF_VerifyPIN's code, or that
    // of the step before it that failed.
    ULONG VerifyUserPin(const char* application, const char* pin) const;
    // Takes the first token's device lock and keeps it (the handle is never given back).
    ULONG LockDevice() const;

private:
    decltype(&SKF_EnumDev) enumDev_;
    decltype(&SKF_ConnectDev) connectDev_;
    decltype(&SKF_DisConnectDev) disconnectDev_;
    decltype(&SKF_LockDev) lockDev_;
    decltype(&SKF_OpenApplication) openApplication_;
    decltype(&SKF_CloseApplication) closeApplication_;
    decltype(&SKF_VerifyPIN) verifyPin_;
};
