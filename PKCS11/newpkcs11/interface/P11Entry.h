#pragma once
// What every C_* entry shares: the barrier that keeps C++ exceptions inside the library.
//
// Every C_* entry is exported (KV_EXPORT) from the library that holds the provider.
//
// Contract: an entry runs its opening checks (P11EntryChecks.h: arguments, the initialised
// check, the locks, the session or slot lookup, in the entry's own order), its work, the
// unlock, and P11MapReturnCode with its own name. Memory exhaustion inside reaches the
// application as CKR_HOST_MEMORY, anything else unexpected as CKR_GENERAL_ERROR; locks are
// released by unwinding.

#include "platform/base/KvNoThrow.h"
#include "p11/types/KvP11Types.h"
#include "platform/base/KvTypes.h"
#include "p11/core/P11Library.h"
#include "p11/core/P11Lock.h"
#include "p11/core/P11ReturnCode.h"
#include "p11/core/P11Slot.h"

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
