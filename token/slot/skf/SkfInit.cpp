// Lazy start of the SKF layer and its process-bound stop.

#include "slot/skf/SkfInit.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>

#include "platform/os/KvOs.h"
#include "platform/os/KvPidSpinLock.h"
#include "platform/base/KvResult.h"
#include "base/KvHooks.h"
#include "slot/skf/SkfEvents.h"
#include "slot/skf/SkfHandles.h"
#include "slot/skf/SkfResult.h"
#include "slot/skf/SkfSlotClient.h"

namespace {

constexpr uint32_t kSkfEventCallbackIndex = 5;
// SM1, SSF33 and SM4 are done by the token; other device-authentication ciphers in software.
constexpr uint32_t kTokenCipherFamilies = 0x300;

KvPidSpinLock g_lock;
std::atomic<uint32_t> g_loaderPid{0};
SkfDevAuthSettings g_devAuth;
// SKF calls in progress in this process, and whether the process has begun to end (then no call
// starts the layer or takes a handle again).
std::atomic<uint32_t> g_inside{0};
std::atomic<bool> g_ending{false};
bool g_exitStopRegistered = false;  // under the process lock

void SkfTeardown() {
    (void)SlotCall_RegDevEventCallback(kSkfEventCallbackIndex, 0, nullptr);
    SkfEventRingDestroy();
    SkfHandlesDestroy();
    (void)SlotClientFinal();
}

// The stop at the end of the process or at unloading, in the process that loaded the library.
// It runs before the library's static objects are destroyed, which the stop still uses. A call
// still inside the library on another thread (or on this one, when the application ends from a
// callback) keeps everything as it is: the process ends, and what it shares with others (device
// table, device locks, the UI program's channels) is taken over as after a crash.
void SkfStopAtExit() {
    if (g_loaderPid.load() != KvOsGetCurrentPid()) {
        return;
    }
    SkfProcessLock();
    g_ending.store(true);
    if (g_inside.load() == 0 && SkfHandlesReady()) {
        SkfTeardown();
    }
    SkfProcessUnlock();
}

// Exit handlers run in the reverse order of their registration, and a library's own handlers
// also run when it is unloaded: registered once the layer has first started (after the static
// objects its start made, and after OpenSSL registered its clean-up, which the stop must not
// outlive), the stop runs before either is taken down.
void RegisterExitStop() {
    if (g_exitStopRegistered) {
        return;
    }
    OPENSSL_init_crypto(0, nullptr);
    g_exitStopRegistered = std::atexit(SkfStopAtExit) == 0;
}

uint32_t ReadDevAuthSettings() {
    if (KvProfileHooks.slots.getEditionProfile == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    KvEditionProfile* profile = nullptr;
    uint32_t rc = KvProfileHooks.slots.getEditionProfile(&profile);
    if (rc != KV_OK) {
        return rc;
    }
    if (profile == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    g_devAuth.size = sizeof(SkfDevAuthSettings);
    g_devAuth.algorithm = profile->devAuthAlg;
    g_devAuth.softwareEcb = (profile->devAuthAlg & kTokenCipherFamilies) == 0 ? 1 : 0;
    return KV_OK;
}

uint32_t StartLocked() {
    if (g_ending.load()) {
        return SAR_FAIL;
    }
    if (SkfHandlesReady()) {
        return KV_OK;
    }
    uint32_t rc = SlotClientInit();
    if (rc != KV_OK) {
        return rc;
    }
    rc = SkfHandlesCreate();
    if (rc == KV_OK) {
        rc = SkfEventRingCreate();
    }
    if (rc == KV_OK) {
        rc = SkfFromSlot(SlotCall_RegDevEventCallback(kSkfEventCallbackIndex, 1, SkfOnDevEvent));
    }
    if (rc == KV_OK) {
        rc = ReadDevAuthSettings();
    }
    if (rc != KV_OK) {
        SkfTeardown();
    } else {
        RegisterExitStop();
    }
    return rc;
}

__attribute__((constructor)) void SkfLibConstructor() {
    g_loaderPid.store(KvOsGetCurrentPid());
}

}  // namespace

void SkfProcessLock() {
    g_lock.Lock(KvPidSpinLock::Scope::kProcess);
}

void SkfProcessUnlock() {
    g_lock.Unlock();
}

uint32_t SkfInitialize() {
    SkfProcessLock();
    uint32_t rc = StartLocked();
    SkfProcessUnlock();
    return rc;
}

uint32_t SkfFinalize() {
    SkfProcessLock();
    if (SkfHandlesReady()) {
        SkfTeardown();
    }
    SkfProcessUnlock();
    return KV_OK;
}

void SkfCallEnter() {
    g_inside.fetch_add(1);
}

void SkfCallLeave() {
    g_inside.fetch_sub(1);
}

bool SkfEnding() {
    return g_ending.load();
}

const SkfDevAuthSettings& SkfGetDevAuthSettings() {
    return g_devAuth;
}
