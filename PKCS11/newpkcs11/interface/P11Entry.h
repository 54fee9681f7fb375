#pragma once
// What every C_* entry shares: the barrier that keeps C++ exceptions inside the library, and
// the lock-and-find step of the entries that take a session.
//
// Every C_* entry is exported (KV_EXPORT) from the library that holds the provider.
//
// Contract: an entry runs its checks, the initialised check, P11EntryLock, the session or slot
// lookup, its work, the unlock, and P11MapReturnCode with its own name. Memory exhaustion
// inside reaches the application as CKR_HOST_MEMORY, anything else unexpected as
// CKR_GENERAL_ERROR; locks are released by unwinding.

#include "KvNoThrow.h"
#include "KvP11Types.h"
#include "KvTypes.h"
#include "P11Library.h"
#include "P11Lock.h"
#include "P11ReturnCode.h"
#include "P11Slot.h"

// The result of an exception caught at an entry (an entry whose body is a function-try-block
// ends with `catch (...) { return P11Caught(); }`); only valid inside a catch block.
inline CK_RV P11Caught() noexcept {
    return KvCaughtResult<CK_RV>(CKR_HOST_MEMORY, CKR_GENERAL_ERROR);
}

template <typename Body>
CK_RV P11Barrier(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return P11Caught();
    }
}

// Takes the global mutex (and, with `withDevice`, the device lock of the session's slot) and
// finds the session.
inline CK_RV P11LockSession(P11EntryLock* lock, bool withDevice, CK_SESSION_HANDLE handle,
                            P11Session** session) {
    CK_RV rv = lock->Acquire(withDevice, handle);
    if (rv == CKR_OK)
        rv = P11FindSession(handle, session);
    return rv;
}

// Takes the global mutex and finds the slot's record; with `needToken`, a slot without a token
// is CKR_TOKEN_NOT_PRESENT.
inline CK_RV P11LockSlot(P11EntryLock* lock, CK_SLOT_ID slotId, bool needToken, P11Slot** slot) {
    lock->Acquire(false);
    CK_RV rv = P11GetSlot(slotId, slot);
    if (rv == CKR_OK && needToken)
        rv = P11CheckTokenPresent(slotId);
    return rv;
}

// The initialised check where an entry makes it after other checks.
inline CK_RV P11InitialisedOr(CK_RV rv) {
    return P11IsInitialised() ? rv : CKR_CRYPTOKI_NOT_INITIALIZED;
}

// A session entry holding the global mutex and the slot's device lock: `early` (the checks
// before the lock) or the lock's failure end it; otherwise `work(session)` gives the result.
template <typename Work>
CK_RV P11RunSessionEntry(const char* name, CK_SESSION_HANDLE hSession, CK_RV early, Work&& work) {
    return P11Barrier([&]() -> CK_RV {
        if (early != CKR_OK)
            return early;
        P11EntryLock lock;
        P11Session* session = nullptr;
        CK_RV rv = P11LockSession(&lock, true, hSession, &session);
        if (rv == CKR_OK)
            rv = work(session);
        lock.Release();
        return P11MapReturnCode(name, rv);
    });
}
