// Lazy start of the SKF layer and its process-bound stop.

#include "slot/skf/SkfInit.h"

#include <atomic>

#include "KvOs.h"
#include "KvPidSpinLock.h"
#include "KvResult.h"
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

void SkfTeardown() {
    (void)SlotCall_RegDevEventCallback(kSkfEventCallbackIndex, 0, nullptr);
    SkfEventRingDestroy();
    SkfHandlesDestroy();
    (void)SlotClientFinal();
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
    }
    return rc;
}

__attribute__((constructor)) void SkfLibConstructor() {
    g_loaderPid.store(KvOsGetCurrentPid());
}

__attribute__((destructor)) void SkfLibDestructor() {
    if (g_loaderPid.exchange(0) == KvOsGetCurrentPid()) {
        (void)SkfFinalize();
    }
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

const SkfDevAuthSettings& SkfGetDevAuthSettings() {
    return g_devAuth;
}
