// The one device manager of the process, guarded by a spin-lock word only: it is taken and
// dropped by the transports' Init and Final, never on a hot path.

#include <new>

#include "platform/os/Atomic_ops.h"
#include "platform/os/KvForkCheck.h"
#include "platform/os/KvOs.h"
#include "base/usb/KvUsbDeviceManager.h"

namespace KvUsb {

namespace {
constexpr int kSpinRetries = 300;
constexpr uint32_t kSpinSleepMs = 10;

uint32_t g_instanceLock = 0;
IKvUsbDeviceManager* g_instance = nullptr;
KvForkCheck g_fork;

// A forked child drops the parent's manager, its lock word and the libusb context inside it
// (libusb contexts are not to be used across fork, nor ended in the child, where the parent's
// event handling does not exist): the next KvUsbGetManager makes a manager of the child's own.
void ForgetParent() {
    if (g_fork.InNewProcess()) {
        g_instanceLock = 0;
        g_instance = nullptr;
    }
}
}  // namespace

bool KvUsbSpinLock(uint32_t* word) {
    if (KvAtomicCAS32(word, 0, 1) != 0) {
        return true;
    }
    for (int i = 0; i < kSpinRetries; ++i) {
        KvOsSleep(kSpinSleepMs);
        if (KvAtomicCAS32(word, 0, 1) != 0) {
            return true;
        }
    }
    return false;
}

void KvUsbSpinUnlock(uint32_t* word) {
    KvAtomicCAS32(word, 1, 0);
}

IKvUsbDeviceManager* KvUsbGetManager() {
    ForgetParent();
    if (!KvUsbSpinLock(&g_instanceLock)) {
        return nullptr;
    }
    if (g_instance == nullptr) {
        g_instance = new (std::nothrow) CKvUsbDeviceManagerOS;
    }
    IKvUsbDeviceManager* manager = g_instance;
    if (manager != nullptr) {
        manager->AddRef();
    }
    KvUsbSpinUnlock(&g_instanceLock);
    return manager;
}

void KvUsbReleaseManager() {
    ForgetParent();
    if (!KvUsbSpinLock(&g_instanceLock)) {
        return;
    }
    if (g_instance != nullptr && g_instance->Release() == 0) {
        g_instance = nullptr;
    }
    KvUsbSpinUnlock(&g_instanceLock);
}

}  // namespace KvUsb
