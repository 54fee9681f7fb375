#pragma once
// The shared run of the cryptographic data entries (C_Encrypt .. C_VerifyRecover, C_Digest*):
// the early checks, the locks (the device lock only for an operation that uses the token), the
// session, the call on the session's context of its kind, and the end of the operation when the
// call ended it. A failure before the work still ends the
// operation when the session resolves, so a broken call never leaves a half-used context.

#include "P11Entry.h"
#include "P11OpDispatch.h"
#include "P11SessionView.h"

struct P11DataEntry {
    const char* name;
    CK_SESSION_HANDLE session;
    P11OpContext P11OpContexts::*context;
    P11OpKind kind;
};

// `early` is the result of the entry's checks before any lock (the initialised check among
// them, in the entry's own order). `work(view, context, &ends)` does the call and says whether
// it ended the operation.
template <typename Work>
CK_RV P11RunDataEntry(const P11DataEntry& entry, CK_RV early, Work&& work) {
    return P11Barrier([&]() -> CK_RV {
        if (!P11IsInitialised())
            return early != CKR_OK ? early : CKR_CRYPTOKI_NOT_INITIALIZED;
        P11EntryLock lock;
        P11Session* session = nullptr;
        const CK_RV locked = P11LockSession(&lock, false, entry.session, &session);
        CK_RV rv = early != CKR_OK ? early : locked;
        if (session == nullptr)
            return P11MapReturnCode(entry.name, rv);
        P11OpContext* context = &(session->ops.*(entry.context));
        // Work computed on the host leaves the token to other processes for however long it
        // runs; a device lock that fails ends the call as it did before the session was found.
        if (P11OpNeedsToken(*context, entry.kind)) {
            const CK_RV device = lock.AddDevice();
            if (device != CKR_OK)
                return P11MapReturnCode(entry.name, early != CKR_OK ? early : device);
        }
        bool ends = true;
        if (rv == CKR_OK) {
            P11SessionView view(session);
            rv = work(view, context, &ends);
        }
        if (ends)
            P11OpRelease(context, entry.kind);
        lock.Release();
        return P11MapReturnCode(entry.name, rv);
    });
}
