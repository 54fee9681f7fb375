// The global mutex and the device lock of a slot.

#include "p11/core/P11Lock.h"

#include <pthread.h>
#include <unistd.h>

#include "platform/os/KvOs.h"
#include "p11/core/P11Slot.h"

namespace {

// The mutex of this process, or none. A mutex made by a parent before fork may be held by one
// of the parent's threads, which do not exist in the child: the child never touches it.
pthread_mutex_t g_mutex;
pid_t g_owner = 0;  // the process that made g_mutex; 0: no mutex

bool MutexUsable() {
    return g_owner != 0 && g_owner == static_cast<pid_t>(KvOsGetCurrentPid());
}

}  // namespace

bool P11GlobalMutexCreate() {
    if (MutexUsable())
        pthread_mutex_destroy(&g_mutex);
    g_owner = 0;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    const bool made = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                      pthread_mutex_init(&g_mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (made)
        g_owner = static_cast<pid_t>(KvOsGetCurrentPid());
    return made;
}

void P11GlobalMutexDestroy() {
    if (MutexUsable())
        pthread_mutex_destroy(&g_mutex);
    g_owner = 0;
}

void P11GlobalMutexAbandon() {
    g_owner = 0;
}

void P11GlobalLock() {
    if (MutexUsable())
        pthread_mutex_lock(&g_mutex);
}

void P11GlobalUnlock() {
    if (MutexUsable())
        pthread_mutex_unlock(&g_mutex);
}

P11Rc P11LockDevice(CK_SESSION_HANDLE session, bool* deviceTaken) {
    *deviceTaken = false;
    P11Session* found = nullptr;
    P11Slot* slot = nullptr;
    P11Rc rv = P11Rc::Ck(P11FindSession(session, &found, &slot));
    if (rv.IsOk() && slot->id == 0)
        rv = P11Rc::Ck(CKR_ARGUMENTS_BAD);
    if (rv.IsOk())
        rv = P11SlotLock(static_cast<uint32_t>(slot->id), deviceTaken);
    return rv;
}

P11Rc P11Lock(bool withDevice, CK_SESSION_HANDLE session, bool* globalTaken, bool* deviceTaken) {
    *globalTaken = false;
    *deviceTaken = false;
    P11GlobalLock();
    *globalTaken = true;
    if (!withDevice)
        return P11Rc::Ok();
    const P11Rc rv = P11LockDevice(session, deviceTaken);
    if (!rv.IsOk()) {
        P11GlobalUnlock();
        *globalTaken = false;
    }
    return rv;
}

void P11Unlock(CK_SESSION_HANDLE session, bool globalTaken, bool deviceTaken) {
    // The handle names its slot even when the entry closed the session or a removal event
    // destroyed the slot's record meanwhile.
    if (deviceTaken)
        P11SlotUnlock(static_cast<uint32_t>(P11SessionSlotIndex(session) + 1), true);
    if (globalTaken)
        P11GlobalUnlock();
}
