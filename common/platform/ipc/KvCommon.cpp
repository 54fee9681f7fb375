#include "platform/ipc/KvCommon.h"

#include "platform/os/KvForkCheck.h"
#include "platform/os/KvLog.h"
#include "platform/os/KvPidSpinLock.h"
#include "platform/ipc/KvShareMem.h"
#include "platform/ipc/UnixShareDataManger.h"

namespace {

constexpr uint32_t kNotStarted = 0xFFFFFFFF;

KvPidSpinLock g_libLock;
uint32_t g_libRefs = 0;
BlkUnixShmTag* g_globalObject = nullptr;
KvForkCheck g_fork;

// A forked child has not started the library, whatever its parent did: the parent's count and
// global object handle mean nothing in it (the spin lock takes over a word naming the parent).
void ForgetParent() {
    if (g_fork.InNewProcess()) {
        g_libRefs = 0;
        g_globalObject = nullptr;
    }
}

}  // namespace

uint32_t KvCommonVersionNumber() {
    return KV_COMMON_VERSION_NUMBER;
}

const char* KvCommonVersion() {
    return "6.3.0.2";
}

uint32_t KvOsCommonLibInit() {
    UnixIpcInit();
    if (KvShareMemOpen(KV_COMMON_GLOBAL_OBJECT, 1, &g_globalObject) != KV_OK) {
        g_globalObject = nullptr;
    }
    KvLogInit();
    return KV_OK;
}

uint32_t KvOsCommonLibFinal() {
    KvLogFinal();
    if (g_globalObject != nullptr && KvShareMemClose(g_globalObject) == KV_OK) {
        g_globalObject = nullptr;
    }
    UnixIpcDeinit();
    return KV_OK;
}

uint32_t KvCommonLibInit() {
    ForgetParent();
    g_libLock.Lock(KvPidSpinLock::Scope::kProcess);
    if (g_libRefs == 0) {
        KvOsCommonLibInit();
    }
    g_libRefs += 1;
    g_libLock.Unlock();
    return KV_OK;
}

uint32_t KvCommonLibRelease() {
    ForgetParent();
    g_libLock.Lock(KvPidSpinLock::Scope::kProcess);
    if (g_libRefs == 0) {
        g_libLock.Unlock();
        return kNotStarted;
    }
    g_libRefs -= 1;
    if (g_libRefs == 0) {
        KvOsCommonLibFinal();
    }
    g_libLock.Unlock();
    return KV_OK;
}
