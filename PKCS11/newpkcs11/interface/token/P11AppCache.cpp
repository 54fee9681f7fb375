// The default application's name and applications opened by name, kept per slot and token
// serial until the slot's sessions end.

#include "p11/token/P11AppCache.h"

#include <cstring>
#include <string>
#include <vector>

#include "p11/types/KvP11Types.h"
#include "platform/base/KvResult.h"
#include "p11/token/P11Profile.h"
#include "base/KvHooks.h"
#include "slot/KvSlotTokenInfo.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/store/SlotStore.h"

namespace {

// Turns an application name into a handle and remembers the handle in g_apps. P11OpenApp answers
// with the slot itself for a plain token; otherwise it tests a remembered handle before reuse and
// opens the application if there is none or it went stale. The drop and clear functions empty the
// list again when handles must no longer be used.
constexpr uint32_t kTokenTypePlain = 1;  // one application: the slot itself
constexpr uint32_t kTokenTypeApps = 2;   // applications opened by name

// Slot, serial and name together form the key, so another token in the same slot does not match
// the old entry.
struct AppCacheEntry {
    uint32_t slotId;
    std::string serial;
    std::string name;
    uint32_t app;
};

// Newest first, as a lookup of a reopened token should find its fresh handle.
std::vector<AppCacheEntry> g_apps;

// The bound of 32 matches the cut made to the wanted name and stops the comparison at a field
// without a terminator.
bool SameName(const SlotAppInfo& info, const std::string& name) {
    return strncmp(info.name, name.c_str(), 32) == 0;
}

}  // namespace

P11Rc P11DefaultAppName(uint32_t slotId, char* name, uint32_t* length) {
    if (KvP11Hooks.slots.defaultAppName != nullptr)
        return P11Rc::Layer(KvP11Hooks.slots.defaultAppName(slotId, name, length));
    const KvEditionProfile* profile = nullptr;
    const P11Rc rc = P11GetProfile(&profile);
    if (!rc.IsOk())
        return rc;
    const uint32_t n = static_cast<uint32_t>(strnlen(profile->defaultAppName, kP11AppNameSize - 1));
    // The comparison is strict to leave room for the terminator: a name of 8 characters needs
    // *length to be at least 9. Otherwise only the length is reported.
    if (name != nullptr && *length > n) {
        memcpy(name, profile->defaultAppName, n);
        name[n] = '\0';
    }
    *length = n;
    return P11Rc::Ok();
}

P11Rc P11OpenApp(uint32_t slotId, const char* name, uint32_t* app) {
    BlkTokenInfoTag info{};
    P11Rc rc = P11Rc::Slot(SlotCall_GetTokenInfo(slotId, &info));
    if (!rc.IsOk())
        return rc;
    if (info.cacheState == kTokenTypePlain) {
        *app = slotId;
        return P11Rc::Ok();
    }
    if (info.cacheState != kTokenTypeApps)
        return P11Rc::Layer(KV_ERR_SLOT_NOT_SUPPORTED);
    if (name == nullptr || name[0] == '\0')
        return P11Rc::Ck(CKR_USER_TYPE_INVALID);
    // The serial is cut at its stated length, at 32 bytes or at the first zero, whichever comes
    // first.
    const std::string serial(reinterpret_cast<const char*>(info.serial),
                             strnlen(reinterpret_cast<const char*>(info.serial),
                                     info.serialLen < 32 ? info.serialLen : 32));
    const std::string wanted(name, strnlen(name, 32));
    for (AppCacheEntry& entry : g_apps) {
        if (entry.slotId != slotId || entry.serial != serial || entry.name != wanted)
            continue;
        SlotAppInfo appInfo{};
        // The name is compared too, as a live handle alone does not prove that it still means this
        // application.
        if (SlotCall_AppGetInfo(entry.app, &appInfo) == 0 && SameName(appInfo, wanted)) {
            *app = entry.app;
            return P11Rc::Ok();
        }
        // The handle went stale (the token was reset or reopened): open the application again.
        rc = P11Rc::Slot(SlotCall_AppOpen(slotId, wanted.c_str(), &entry.app));
        if (rc.IsOk())
            *app = entry.app;
        return rc;
    }
    uint32_t opened = 0;
    rc = P11Rc::Slot(SlotCall_AppOpen(slotId, wanted.c_str(), &opened));
    if (!rc.IsOk())
        return rc;
    // Only a successful open is remembered.
    g_apps.insert(g_apps.begin(), AppCacheEntry{slotId, serial, wanted, opened});
    *app = opened;
    return P11Rc::Ok();
}

// With close false the entries are forgotten without calling the slot layer.
void P11AppCacheDropSlot(uint32_t slotId, bool close) {
    for (auto it = g_apps.begin(); it != g_apps.end();) {
        if (it->slotId != slotId) {
            ++it;
            continue;
        }
        if (close)
            SlotCall_AppClose(it->app);
        // erase returns the next element, so the iterator must not be advanced again.
        it = g_apps.erase(it);
    }
}

void P11AppCacheClear() {
    for (const AppCacheEntry& entry : g_apps) SlotCall_AppClose(entry.app);
    g_apps.clear();
}
