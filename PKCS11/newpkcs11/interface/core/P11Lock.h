#pragma once
// The provider's two-level lock: the process-local global mutex (recursive per thread, waits
// without limit; an application's mutex callbacks are never used), then the cross-process
// device lock of one slot. Lock order is always global, then device; no entry holds two device
// locks.
//
// Contract: while no global mutex exists (before C_Initialize, after C_Finalize) taking and
// releasing it do nothing. In a child process after fork the inherited mutex is abandoned, not
// used: the child's C_Initialize makes a fresh one.

#include <cstdint>

#include "p11/types/KvP11Types.h"
#include "p11/token/P11SlotLock.h"

// Creates the global mutex (a previous one of this process is destroyed first; one inherited
// through fork is left alone). False when none could be made.
bool P11GlobalMutexCreate();
void P11GlobalMutexDestroy();
// Forgets an inherited mutex without touching it (the child after fork).
void P11GlobalMutexAbandon();
void P11GlobalLock();
void P11GlobalUnlock();

// The lock of an entry: the global mutex and, when asked, the device lock of the session's slot.
// Any failure releases what was taken: CKR_SESSION_HANDLE_INVALID, CKR_ARGUMENTS_BAD (a slot
// without id) or the slot layer's code.
P11Rc P11Lock(bool withDevice, CK_SESSION_HANDLE session, bool* globalTaken, bool* deviceTaken);
void P11Unlock(CK_SESSION_HANDLE session, bool globalTaken, bool deviceTaken);
// The device lock of the session's slot alone, for a caller already holding the global mutex;
// the codes of P11Lock.
P11Rc P11LockDevice(CK_SESSION_HANDLE session, bool* deviceTaken);

// Holds what P11Lock took until it goes out of scope.
class P11EntryLock {
public:
    P11EntryLock() = default;
    P11EntryLock(const P11EntryLock&) = delete;
    P11EntryLock& operator=(const P11EntryLock&) = delete;
    ~P11EntryLock() { Release(); }

    P11Rc Acquire(bool withDevice, CK_SESSION_HANDLE session = 0) {
        session_ = session;
        return P11Lock(withDevice, session, &global_, &device_);
    }
    // Adds the device lock to the global mutex taken without it, once the entry knows it needs
    // the token.
    P11Rc AddDevice() { return P11LockDevice(session_, &device_); }
    void Release() {
        P11Unlock(session_, global_, device_);
        global_ = device_ = false;
    }

private:
    CK_SESSION_HANDLE session_ = 0;
    bool global_ = false;
    bool device_ = false;
};
