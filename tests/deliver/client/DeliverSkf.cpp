/*
 * Calls the token library's SKF functions through pointers looked up by name, so that one process
 * can use them beside PKCS#11. The constructor fills the pointers, and a method tests those it
 * needs before calling them and answers kMissing when one is null. Connect finds the first token,
 * and both VerifyUserPin and LockDevice start from the handle it gives.
 */
#include "DeliverSkf.h"

#include "KvTestWait.h"

namespace {

// A missing export answers as an unloadable function would: the call fails.
template <typename Fn>
Fn Take(const CP11Module& module, const char* name) {
    return reinterpret_cast<Fn>(module.Symbol(name));
}

constexpr ULONG kMissing = 0x0A000001;  // SAR_FAIL
constexpr int kWaitMs = 60000;  // for another application's hold, times the tests' time scale

}  // namespace

CDeliverSkf::CDeliverSkf(const CP11Module& module)
    : enumDev_(Take<decltype(enumDev_)>(module, "SKF_EnumDev")),
      connectDev_(Take<decltype(connectDev_)>(module, "SKF_ConnectDev")),
      disconnectDev_(Take<decltype(disconnectDev_)>(module, "SKF_DisConnectDev")),
      lockDev_(Take<decltype(lockDev_)>(module, "SKF_LockDev")),
      openApplication_(Take<decltype(openApplication_)>(module, "SKF_OpenApplication")),
      closeApplication_(Take<decltype(closeApplication_)>(module, "SKF_CloseApplication")),
      verifyPin_(Take<decltype(verifyPin_)>(module, "SKF_VerifyPIN")) {}

ULONG CDeliverSkf::List() const {
    char names[1024] = {};
    ULONG size = sizeof names;
    return enumDev_ != nullptr ? enumDev_(TRUE, names, &size) : kMissing;
}

ULONG CDeliverSkf::Connect(DEVHANDLE* dev) const {
    if (enumDev_ == nullptr || connectDev_ == nullptr) {
        return kMissing;
    }
    char names[1024] = {};
    ULONG size = sizeof names;
    const ULONG rc = enumDev_(TRUE, names, &size);
    if (rc != SAR_OK) {
        return rc;
    }
    // The names come as NUL-ended strings one after another, so passing the buffer connects the
    // first: for "A", "B" it is A. An empty list fails here, while List passes on the
    // enumeration's own code.
    return names[0] == '\0' ? kMissing : connectDev_(names, dev);
}

ULONG CDeliverSkf::VerifyUserPin(const char* application, const char* pin) const {
    // Checked before connecting, so that a missing function cannot leave a device or an
    // application open.
    if (openApplication_ == nullptr || verifyPin_ == nullptr || closeApplication_ == nullptr ||
        disconnectDev_ == nullptr) {
        return kMissing;
    }
    DEVHANDLE dev = nullptr;
    ULONG rc = Connect(&dev);
    if (rc != SAR_OK) {
        return rc;
    }
    HAPPLICATION app = nullptr;
    rc = openApplication_(dev, const_cast<char*>(application), &app);
    if (rc == SAR_OK) {
        ULONG tries = 0;
        rc = verifyPin_(app, USER_TYPE, const_cast<char*>(pin), &tries);
        closeApplication_(app);
    }
    // Runs whether or not the application opened; rc still holds the opening's failure or the
    // PIN's code.
    disconnectDev_(dev);
    return rc;
}

ULONG CDeliverSkf::LockDevice() const {
    DEVHANDLE dev = nullptr;
    const ULONG rc = Connect(&dev);
    return rc != SAR_OK          ? rc
           : lockDev_ != nullptr ? lockDev_(dev, static_cast<ULONG>(kvtest::ScaledMs(kWaitMs)))
                                 : kMissing;
}
