// Start and stop of the device layer, and its process-wide state.

#include <cstring>
#include <iterator>

#include "platform/ipc/KvCommon.h"
#include "platform/os/KvForkCheck.h"
#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"
#include "platform/base/KvSafeStr.h"
#include "base/device/KvDevState.h"
#include "base/usb/KvUsbWaitBudget.h"

namespace {

KvDevProcess g_state;
KvForkCheck g_fork;

void FinalTransports(const KvDevConfig& config, uint32_t upTo) {
    for (uint32_t i = 0; i < upTo; ++i) {
        const uint32_t bit = KV_DEV_TRANSPORT_BITS[i];
        KvTransportOps ops;
        if ((config.transports & (1u << bit)) != 0 &&
            KvDevGetTransportOps(1u << bit, &ops) == KV_OK) {
            ops.final();
        }
    }
}

// Every resource this process holds on a slot, whatever the shared table says of it. The
// device is given back before the lock, so that the next holder finds it free to claim.
void ReleaseSlot(uint32_t index, KvDevLocal& local) {
    if (local.channel != nullptr) {
        const uint32_t type = KvDevGetShmSlot(index)->type;
        KvTransportOps ops;
        if (KvDevGetTransportOps(type, &ops) == KV_OK) {
            ops.close(local.channel);
        }
        local.channel = nullptr;
    }
    if (local.mutex != nullptr) {
        KvMutexDestroy(local.mutex);
        local.mutex = nullptr;
        KvUsb::KvUsbWaitHoldEnd(index);  // a hold the calling thread kept ends with the mutex
    }
    for (uint32_t i = 0; i < KV_DEV_BLOBS; ++i) {
        KvMemFree(&local.blob[i]);
        local.blobSize[i] = 0;
    }
    KvMemSafeClear(&local.session, sizeof local.session);
}

// A forked child inherits the parent's view: its table mapping, slot mutexes and open channels
// (the parent's libusb handles). None of it is closed or unlocked from the child, which would
// act on the parent's devices and shared objects; the child drops it and starts as a process
// that never initialised the layer. Only the child's own copies of the secure sessions and of
// the blobs (device objects, token contexts with their sealed PIN items) are wiped and freed.
void ForgetParent() {
    if (!g_fork.InNewProcess()) {
        return;
    }
    for (KvDevLocal& local : g_state.local) {
        for (uint32_t i = 0; i < KV_DEV_BLOBS; ++i) {
            if (local.blob[i] != nullptr) {
                KvMemSafeClear(local.blob[i], local.blobSize[i]);
                KvMemFree(&local.blob[i]);
            }
        }
        KvMemSafeClear(&local.session, sizeof local.session);
    }
    g_state = KvDevProcess{};
}

}  // namespace

KvDevProcess& KvDevState() {
    ForgetParent();
    return g_state;
}

void KvDevTableName(uint32_t productId, char* name, uint32_t capacity) {
    KvStrPrintf(name, capacity, "D872B902-F0DD-46a8-94E5-ABD1FA179F3F_%08X", productId);
}

void KvDevMutexName(uint32_t productId, uint32_t index, char* name, uint32_t capacity) {
    KvStrPrintf(name, capacity, "KvDevMutex_%08X_%02u", productId, index);
}

KvDevShmSlot* KvDevGetShmSlot(uint32_t index) {
    void* base = nullptr;
    if (index >= KV_DEV_SLOTS || KvShareMemGetData(KvDevState().table, &base) != KV_OK) {
        return nullptr;
    }
    return static_cast<KvDevShmSlot*>(base) + index;
}

uint32_t KvDevGetSlot(uint32_t slot, KvDevLocal** local, KvDevShmSlot** shared) {
    KvDevProcess& st = KvDevState();
    if (slot < 1 || slot > KV_DEV_SLOTS || !st.initialised) {
        return slot < 1 || slot > KV_DEV_SLOTS ? KV_ERR_DEV_BAD_SLOT : KV_ERR_DEV_NOT_READY;
    }
    *local = &st.local[slot - 1];
    *shared = KvDevGetShmSlot(slot - 1);
    return *shared != nullptr ? KV_OK : KV_ERR_DEV_NOT_READY;
}

uint32_t KvDevInit(const KvDevConfig* config) {
    KvDevProcess& st = KvDevState();
    if (st.initialised) {
        return KV_OK;
    }
    if (config == nullptr) {
        return KV_ERR_DEV_BAD_ARG;
    }
    uint32_t rc = KvCommonLibInit();
    if (rc != KV_OK) {
        return rc;
    }
    st.config = *config;
    char name[64];
    KvDevTableName(config->productId, name, sizeof name);
    rc = KvShareMemOpen(name, KV_DEV_SHM_SIZE, &st.table);
    if (rc != KV_OK) {
        KvCommonLibRelease();
        return rc;
    }
    uint32_t i = 0;
    for (; i < std::size(KV_DEV_TRANSPORT_BITS); ++i) {
        const uint32_t type = 1u << KV_DEV_TRANSPORT_BITS[i];
        if ((config->transports & type) == 0) {
            continue;
        }
        KvTransportOps ops;
        rc = KvDevGetTransportOps(type, &ops);
        if (rc == KV_OK) {
            rc = ops.init(&st.config);
        }
        if (rc != KV_OK) {
            break;
        }
    }
    if (rc != KV_OK) {
        // Undo what this call opened, so that a later KvDevInit starts clean.
        FinalTransports(*config, i);
        KvShareMemClose(st.table);
        st.table = nullptr;
        KvCommonLibRelease();
        return rc;
    }
    st.initialised = true;
    return KV_OK;
}

uint32_t KvDevFinal() {
    KvDevProcess& st = KvDevState();
    if (!st.initialised) {
        return KV_ERR_DEV_NOT_READY;
    }
    {
        CKvDevTableLock lock(st.table);
        if (lock.Result() != KV_OK) {
            return lock.Result();
        }
        for (uint32_t i = 0; i < KV_DEV_SLOTS; ++i) {
            ReleaseSlot(i, st.local[i]);
            st.local[i].index = 0;
        }
        FinalTransports(st.config, std::size(KV_DEV_TRANSPORT_BITS));
    }
    const uint32_t rc = KvShareMemClose(st.table);
    if (rc != KV_OK) {
        return rc;
    }
    st.table = nullptr;
    KvCommonLibRelease();
    st.initialised = false;
    return KV_OK;
}
