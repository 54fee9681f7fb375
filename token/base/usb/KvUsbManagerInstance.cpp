// The one device manager of the process, guarded by a spin-lock word only: it is taken and
// dropped by the transports' Init and Final, never on a hot path.

#include <new>

#include "platform/os/KvForkCheck.h"
#include "platform/os/KvPidSpinLock.h"
#include "base/usb/KvUsbDeviceManager.h"

namespace KvUsb {

namespace {
constexpr uint32_t kSpinWaits = 300;  // 10 ms each: 3 s

KvPidSpinLock g_instanceLock;
IKvUsbDeviceManager* g_instance = nullptr;
KvForkCheck g_fork;

// A forked child drops the parent's manager and the libusb context inside it (libusb contexts
// are not to be used across fork, nor ended in the child, where the parent's event handling does
// not exist): the next KvUsbGetManager makes a manager of the child's own. The spin lock takes
// over a word naming the parent.
void ForgetParent() {
    if (g_fork.InNewProcess()) {
        g_instance = nullptr;
    }
}

bool LockInstance() {
    return g_instanceLock.TryLock(KvPidSpinLock::Scope::kProcess, kSpinWaits);
}
}  // namespace

IKvUsbDeviceManager* KvUsbGetManager() {
    ForgetParent();
    if (!LockInstance()) {
        return nullptr;
    }
    if (g_instance == nullptr) {
        g_instance = new (std::nothrow) CKvUsbDeviceManagerOS;
    }
    IKvUsbDeviceManager* manager = g_instance;
    if (manager != nullptr) {
        manager->AddRef();
    }
    g_instanceLock.Unlock();
    return manager;
}

void KvUsbReleaseManager() {
    ForgetParent();
    if (!LockInstance()) {
        return;
    }
    if (g_instance != nullptr && g_instance->Release() == 0) {
        g_instance = nullptr;
    }
    g_instanceLock.Unlock();
}

}  // namespace KvUsb
