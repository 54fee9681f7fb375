// A small SKF library for the kit's tests (never shipped): devices, applications with PINs,
// containers and files held in memory, every call logged, and failures injected on demand. It
// is built twice: in full, and lean (MOCK_SKF_LEAN) without SKF_RSADecrypt, SKF_VerifyPIN and
// SKF_OpenContainer, as an SKF library of another vendor may lack them. The tests drive it
// through the mockskf_* control functions (mock_skf_control.h).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gmt0016/gmt0016.h"
#include "mock_skf_control.h"

// C linkage keeps the names unmangled, so a program that loads the library can look them up by
// name; default visibility exports them even where the build hides symbols.
#define MOCK_EXPORT extern "C" __attribute__((visibility("default")))
#define SKF_EXPORT MOCK_EXPORT ULONG

namespace {

// One application's state. userLeft and adminLeft are the tries left for each PIN, and maxTries is
// the value a correct PIN restores.
struct App {
    std::string adminPin;
    std::string userPin;
    ULONG maxTries = 10;
    ULONG userLeft = 10;
    ULONG adminLeft = 10;
    // True until an SKF_ChangePIN succeeds.
    bool userDefault = true;
    std::vector<std::string> containers;
    // Names only, no contents. As a set it holds a name once, however often it is added.
    std::set<std::string> files;
};

struct Device {
    std::string serial;
    std::vector<std::pair<std::string, App>> apps;  // in creation order
    // The pointer leads into the vector, so it holds only until an application is added or
    // removed; don't keep it across such a change.
    App* Find(const std::string& name) {
        for (auto& app : apps) {
            if (app.first == name) {
                return &app.second;
            }
        }
        return nullptr;
    }
};

// Handles are heap records; a closed handle's record is gone.
struct Handle {
    enum Kind { kDevice, kApp, kContainer, kKey } kind;
    // The handle stores names, not pointers, and they are looked up again on use. A handle
    // therefore survives a move of the vectors, and one whose application has been deleted simply
    // finds nothing.
    std::string serial;
    std::string app;
    std::string container;
};

// Guards all the globals below. The exported functions take it, and the l_ helpers rely on it
// being held. It is not recursive, so an exported function must not call another one.
std::mutex g_lock;
std::vector<Device> g_devices;
// The handles now open. A pointer that is not in this set counts as invalid.
std::set<Handle*> g_handles;
std::vector<std::string> g_calls;
// At most one waiting code for each function name.
std::map<std::string, ULONG> g_failures;
// Written by SKF_VerifyPIN only.
std::string g_lastPin;

Device* l_device(const std::string& serial) {
    for (Device& device : g_devices) {
        if (device.serial == serial) {
            return &device;
        }
    }
    return nullptr;
}

// Logs the call and answers an injected failure, if one waits: 0 when the call goes on.
ULONG l_enter(const char* name) {
    // Logged before the failure is looked up, so calls that are made to fail appear in the log
    // too.
    g_calls.push_back(name);
    const auto failure = g_failures.find(name);
    if (failure == g_failures.end()) {
        return 0;
    }
    // The code is copied out first because erase destroys the entry. Erasing it makes the failure
    // strike once: the next call goes through.
    const ULONG code = failure->second;
    g_failures.erase(failure);
    return code;
}

Handle* l_handle(HANDLE h, Handle::Kind kind) {
    Handle* handle = static_cast<Handle*>(h);
    // Membership is tested by pointer value before kind is read, so a closed, foreign or null
    // handle is never dereferenced. A live handle of another kind is refused as well.
    return g_handles.count(handle) != 0 && handle->kind == kind ? handle : nullptr;
}

// Accepts the null that l_handle returns for a bad handle, so callers can chain the two and check
// once. It is also null when the device or application has gone since the handle was opened.
App* l_app(Handle* handle) {
    Device* device = handle != nullptr ? l_device(handle->serial) : nullptr;
    return device != nullptr ? device->Find(handle->app) : nullptr;
}

// The record belongs to g_handles until l_close deletes it.
Handle* l_new(Handle::Kind kind, const std::string& serial, const std::string& app = "",
              const std::string& container = "") {
    Handle* handle = new Handle{kind, serial, app, container};
    g_handles.insert(handle);
    return handle;
}

// A second close of the same handle finds it missing from the set and answers SAR_INVALIDHANDLEERR
// instead of deleting twice.
ULONG l_close(HANDLE h, Handle::Kind kind) {
    Handle* handle = l_handle(h, kind);
    if (handle == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    g_handles.erase(handle);
    delete handle;
    return 0;
}

// A NUL-separated list ending in an empty name, by the SKF size rule.
ULONG l_list(const std::vector<std::string>& names, LPSTR out, ULONG* size) {
    // For MOCK0 and MOCK1 the list is each name with its NUL plus one more NUL: 6 + 6 + 1 = 13
    // bytes. With no names it is a single NUL, size 1.
    std::string list;
    for (const std::string& name : names) {
        list += name;
        list += '\0';
    }
    list += '\0';
    // A null buffer asks for the size. A buffer that is too small also gets the needed size, along
    // with the error, and nothing is copied, so the caller can allocate and call again.
    if (out == nullptr) {
        *size = static_cast<ULONG>(list.size());
        return 0;
    }
    if (*size < list.size()) {
        *size = static_cast<ULONG>(list.size());
        return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, list.data(), list.size());
    *size = static_cast<ULONG>(list.size());
    return 0;
}

ULONG l_checkPin(App* app, ULONG type, const char* pin) {
    // A reference, so the changes below land in the application's own counter.
    ULONG& left = type == ADMIN_TYPE ? app->adminLeft : app->userLeft;
    const std::string& expected = type == ADMIN_TYPE ? app->adminPin : app->userPin;
    // Checked before the PIN is compared: once locked, even the right PIN is refused.
    if (left == 0) {
        return SAR_PIN_LOCKED;
    }
    if (pin == nullptr || expected != pin) {
        // A null PIN costs a try like a wrong one. With 2 tries left, the first miss leaves 1 and
        // gives SAR_PIN_INCORRECT, and the second leaves 0 and already gives SAR_PIN_LOCKED.
        --left;
        return left == 0 ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT;
    }
    left = app->maxTries;
    return 0;
}

// Must open each SKF function. It is not wrapped in a block because the guard has to live in the
// function's own scope and keep the lock until the return. The name turned into a string is the
// key that mockskf_failNext and the call log use.
#define MOCK_ENTER(name)                         \
    std::lock_guard<std::mutex> guard(g_lock);   \
    if (const ULONG injected = l_enter(#name)) { \
        return injected;                         \
    }

}  // namespace

// --- control -------------------------------------------------------------------------------

MOCK_EXPORT void mockskf_reset(const char* serials) {
    std::lock_guard<std::mutex> guard(g_lock);
    // The handles are not among what is cleared: those still open stay in the set, so
    // mockskf_openHandles goes on counting them.
    g_devices.clear();
    g_calls.clear();
    g_failures.clear();
    g_lastPin.clear();
    std::stringstream list(serials != nullptr ? serials : "");
    // Serials are split at commas and empty ones are skipped: "A,,B" makes two devices, and null
    // or an empty string none.
    for (std::string serial; std::getline(list, serial, ',');) {
        if (!serial.empty()) {
            g_devices.push_back(Device{serial, {}});
        }
    }
}

MOCK_EXPORT void mockskf_addApp(const char* serial, const char* app, const char* adminPin,
                                const char* userPin) {
    std::lock_guard<std::mutex> guard(g_lock);
    // An unknown serial is ignored without a sign, so a mistyped one shows only when the
    // application is later not found. Tries start at the defaults of App.
    if (Device* device = l_device(serial)) {
        App created;
        created.adminPin = adminPin;
        created.userPin = userPin;
        device->apps.emplace_back(app, created);
    }
}

MOCK_EXPORT void mockskf_addContainer(const char* serial, const char* app, const char* container) {
    std::lock_guard<std::mutex> guard(g_lock);
    Device* device = l_device(serial);
    // Does nothing when the device or the application is unknown. Containers are a plain list, so
    // adding a name twice lists it twice.
    if (App* found = device != nullptr ? device->Find(app) : nullptr) {
        found->containers.push_back(container);
    }
}

MOCK_EXPORT void mockskf_addFile(const char* serial, const char* app, const char* file) {
    std::lock_guard<std::mutex> guard(g_lock);
    Device* device = l_device(serial);
    if (App* found = device != nullptr ? device->Find(app) : nullptr) {
        found->files.insert(file);
    }
}

// Arms one failure for the named SKF function. Arming it again before it strikes replaces the
// code, and a code of 0 is used up without any effect, since 0 means that the call goes on.
MOCK_EXPORT void mockskf_failNext(const char* function, uint32_t code) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_failures[function] = code;
}

// Gives the logged SKF calls in order, joined by commas, such as "SKF_EnumDev,SKF_ConnectDev". The
// control functions are not logged. Text that exceeds the capacity is cut and still ends in a NUL.
MOCK_EXPORT void mockskf_calls(char* out, uint32_t capacity) {
    std::lock_guard<std::mutex> guard(g_lock);
    std::string joined;
    for (const std::string& call : g_calls) {
        joined += (joined.empty() ? "" : ",") + call;
    }
    std::snprintf(out, capacity, "%s", joined.c_str());
}

MOCK_EXPORT void mockskf_clearCalls() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_calls.clear();
}

// Counts open handles of every kind, so a test can compare the number before and after to find a
// handle that was not closed.
MOCK_EXPORT uint32_t mockskf_openHandles() {
    std::lock_guard<std::mutex> guard(g_lock);
    return static_cast<uint32_t>(g_handles.size());
}

// The lean build has no SKF_VerifyPIN, so the text stays empty there.
MOCK_EXPORT void mockskf_lastPin(char* out, uint32_t capacity) {
    std::lock_guard<std::mutex> guard(g_lock);
    std::snprintf(out, capacity, "%s", g_lastPin.c_str());
}

// Writes one line of state, for example "user=11 admin=22 left=10 containers=a,b", where left is
// the user PIN's tries. An unknown device or application gives an empty text.
MOCK_EXPORT void mockskf_describe(const char* serial, const char* app, char* out,
                                  uint32_t capacity) {
    std::lock_guard<std::mutex> guard(g_lock);
    Device* device = l_device(serial);
    App* found = device != nullptr ? device->Find(app) : nullptr;
    std::string text;
    if (found != nullptr) {
        text = "user=" + found->userPin + " admin=" + found->adminPin +
               " left=" + std::to_string(found->userLeft) + " containers=";
        for (size_t i = 0; i < found->containers.size(); ++i) {
            text += (i > 0 ? "," : "") + found->containers[i];
        }
    }
    std::snprintf(out, capacity, "%s", text.c_str());
}

// --- devices -------------------------------------------------------------------------------

SKF_EXPORT SKF_EnumDev(BOOL, LPSTR szNameList, ULONG* pulSize) {
    MOCK_ENTER(SKF_EnumDev);
    std::vector<std::string> names;
    for (size_t i = 0; i < g_devices.size(); ++i) {
        // The name is made from the position in the device list, so it differs from the serial.
        names.push_back("MOCK" + std::to_string(i));
    }
    return l_list(names, szNameList, pulSize);
}

SKF_EXPORT SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
    MOCK_ENTER(SKF_ConnectDev);
    if (szName == nullptr || phDev == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    const std::string name = szName;
    for (size_t i = 0; i < g_devices.size(); ++i) {
        // Takes either the listed name or the serial itself. The handle keeps the serial, which
        // later calls use to find the device.
        if (name == "MOCK" + std::to_string(i) || name == g_devices[i].serial) {
            *phDev = l_new(Handle::kDevice, g_devices[i].serial);
            return 0;
        }
    }
    return SAR_FAIL;
}

SKF_EXPORT SKF_DisConnectDev(DEVHANDLE hDev) {
    MOCK_ENTER(SKF_DisConnectDev);
    return l_close(hDev, Handle::kDevice);
}

SKF_EXPORT SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
    MOCK_ENTER(SKF_GetDevInfo);
    Handle* dev = l_handle(hDev, Handle::kDevice);
    if (dev == nullptr || pDevInfo == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    // Zeroed first, so unset fields read as 0 and a short serial is padded. A serial as long as
    // the field or longer fills it completely, with no closing NUL.
    std::memset(pDevInfo, 0, sizeof(*pDevInfo));
    std::memcpy(pDevInfo->SerialNumber, dev->serial.data(),
                std::min(dev->serial.size(), sizeof(pDevInfo->SerialNumber)));
    return 0;
}

// --- applications --------------------------------------------------------------------------

SKF_EXPORT SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
    MOCK_ENTER(SKF_EnumApplication);
    Handle* dev = l_handle(hDev, Handle::kDevice);
    if (dev == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    std::vector<std::string> names;
    for (const auto& app : l_device(dev->serial)->apps) {
        names.push_back(app.first);
    }
    return l_list(names, szAppName, pulSize);
}

SKF_EXPORT SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
    MOCK_ENTER(SKF_OpenApplication);
    Handle* dev = l_handle(hDev, Handle::kDevice);
    if (dev == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    // No PIN is needed to open an application, and each open gives a handle of its own that has to
    // be closed separately.
    if (szAppName == nullptr || l_device(dev->serial)->Find(szAppName) == nullptr) {
        return SAR_APPLICATION_NOT_EXISTS;
    }
    *phApplication = l_new(Handle::kApp, dev->serial, szAppName);
    return 0;
}

SKF_EXPORT SKF_CloseApplication(HAPPLICATION hApplication) {
    MOCK_ENTER(SKF_CloseApplication);
    return l_close(hApplication, Handle::kApp);
}

SKF_EXPORT SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                                 DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                                 DWORD dwUserPinRetryCount, DWORD, HAPPLICATION* phApplication) {
    MOCK_ENTER(SKF_CreateApplication);
    Handle* dev = l_handle(hDev, Handle::kDevice);
    if (dev == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    Device* device = l_device(dev->serial);
    // Tested before anything changes, so a refused call leaves the existing application and its
    // PINs as they were.
    if (device->Find(szAppName) != nullptr) {
        return SAR_APPLICATION_EXISTS;
    }
    App app;
    app.adminPin = szAdminPin;
    app.userPin = szUserPin;
    app.adminLeft = dwAdminPinRetryCount;
    app.userLeft = dwUserPinRetryCount;
    app.maxTries = dwUserPinRetryCount;
    // This may move the applications in memory, which is harmless to open handles because they
    // hold names. The new application is returned already open, so the caller has one more handle
    // to close.
    device->apps.emplace_back(szAppName, app);
    *phApplication = l_new(Handle::kApp, dev->serial, szAppName);
    return 0;
}

SKF_EXPORT SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) {
    MOCK_ENTER(SKF_DeleteApplication);
    Handle* dev = l_handle(hDev, Handle::kDevice);
    if (dev == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    auto& apps = l_device(dev->serial)->apps;
    for (auto it = apps.begin(); it != apps.end(); ++it) {
        if (it->first == szAppName) {
            // The erase invalidates the iterator, so the function returns at once. Handles to the
            // deleted application can still be closed, but other calls through them answer
            // SAR_INVALIDHANDLEERR.
            apps.erase(it);
            return 0;
        }
    }
    return SAR_APPLICATION_NOT_EXISTS;
}

// --- PINs ----------------------------------------------------------------------------------

#ifndef MOCK_SKF_LEAN
SKF_EXPORT SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                         ULONG* pulRetryCount) {
    MOCK_ENTER(SKF_VerifyPIN);
    App* app = l_app(l_handle(hApplication, Handle::kApp));
    if (app == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    // Recorded before the check, so a wrong PIN, or one given to a locked application, is seen
    // too. Null is recorded as an empty text.
    g_lastPin = szPIN != nullptr ? szPIN : "";
    const ULONG rc = l_checkPin(app, ulPINType, szPIN);
    // Filled after the check, so the count already reflects this attempt; the pointer may be null
    // here.
    if (pulRetryCount != nullptr) {
        *pulRetryCount = ulPINType == ADMIN_TYPE ? app->adminLeft : app->userLeft;
    }
    return rc;
}
#endif

SKF_EXPORT SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                          ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
    MOCK_ENTER(SKF_GetPINInfo);
    // Only reads the counters: asking costs no try.
    App* app = l_app(l_handle(hApplication, Handle::kApp));
    if (app == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    *pulMaxRetryCount = app->maxTries;
    *pulRemainRetryCount = ulPINType == ADMIN_TYPE ? app->adminLeft : app->userLeft;
    *pbDefaultPin = app->userDefault ? 1 : 0;
    return 0;
}

SKF_EXPORT SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                         ULONG* pulRetryCount) {
    MOCK_ENTER(SKF_ChangePIN);
    App* app = l_app(l_handle(hApplication, Handle::kApp));
    if (app == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    // The old PIN goes through the same check as a login: a wrong one costs a try, and a right one
    // restores the count. The new PIN is stored only on success.
    const ULONG rc = l_checkPin(app, ulPINType, szOldPin);
    if (rc == 0) {
        (ulPINType == ADMIN_TYPE ? app->adminPin : app->userPin) = szNewPin;
        app->userDefault = false;
    }
    *pulRetryCount = ulPINType == ADMIN_TYPE ? app->adminLeft : app->userLeft;
    return rc;
}

SKF_EXPORT SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                          ULONG* pulRetryCount) {
    MOCK_ENTER(SKF_UnblockPIN);
    App* app = l_app(l_handle(hApplication, Handle::kApp));
    if (app == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    // The admin PIN is what is checked here, so a wrong one costs an admin try, and the count
    // returned is the admin's. Success sets the new user PIN and also restores the user's tries,
    // which lifts a lock.
    const ULONG rc = l_checkPin(app, ADMIN_TYPE, szAdminPIN);
    if (rc == 0) {
        app->userPin = szNewUserPIN;
        app->userLeft = app->maxTries;
    }
    *pulRetryCount = app->adminLeft;
    return rc;
}

// --- containers, files, keys ---------------------------------------------------------------

#ifndef MOCK_SKF_LEAN
SKF_EXPORT SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                             HCONTAINER* phContainer) {
    MOCK_ENTER(SKF_OpenContainer);
    Handle* handle = l_handle(hApplication, Handle::kApp);
    App* app = l_app(handle);
    if (app == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    // Only containers already in the application's list can be opened; another name gives SAR_FAIL
    // and no handle.
    for (const std::string& name : app->containers) {
        if (name == szContainerName) {
            *phContainer = l_new(Handle::kContainer, handle->serial, handle->app, name);
            return 0;
        }
    }
    return SAR_FAIL;
}
#endif

SKF_EXPORT SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                               HCONTAINER* phContainer) {
    MOCK_ENTER(SKF_CreateContainer);
    Handle* handle = l_handle(hApplication, Handle::kApp);
    App* app = l_app(handle);
    if (app == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    // The name is added without looking for an equal one. As with a new application, the container
    // comes back open and its handle must be closed.
    app->containers.push_back(szContainerName);
    *phContainer = l_new(Handle::kContainer, handle->serial, handle->app, szContainerName);
    return 0;
}

SKF_EXPORT SKF_CloseContainer(HCONTAINER hContainer) {
    MOCK_ENTER(SKF_CloseContainer);
    return l_close(hContainer, Handle::kContainer);
}

SKF_EXPORT SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
    MOCK_ENTER(SKF_DeleteFile);
    App* app = l_app(l_handle(hApplication, Handle::kApp));
    if (app == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    // erase returns how many names it removed, 1 or 0, so deleting the same file again reports
    // SAR_FILE_NOT_EXIST.
    return app->files.erase(szFileName) == 1 ? 0 : SAR_FILE_NOT_EXIST;
}

SKF_EXPORT SKF_CloseHandle(HANDLE hHandle) {
    MOCK_ENTER(SKF_CloseHandle);
    // Takes key handles only: a device, application or container handle passed here is refused and
    // stays open.
    return l_close(hHandle, Handle::kKey);
}

#ifndef MOCK_SKF_LEAN
// Does no decryption: it logs the call and fails, and its arguments are not looked at. A test can
// therefore see that the call was made, or choose the error through mockskf_failNext.
SKF_EXPORT SKF_RSADecrypt(HCONTAINER, BYTE*, ULONG, BYTE*, ULONG*, ULONG) {
    MOCK_ENTER(SKF_RSADecrypt);
    return SAR_FAIL;
}
#endif
