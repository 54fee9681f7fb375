// The operation initialisation entries.

#include "P11InitEntry.h"

#include <chrono>
#include <thread>

#include "P11MechTable.h"

namespace {

constexpr int kBusyRetries = 300;
constexpr auto kBusyPause = std::chrono::milliseconds(50);

// One attempt: locks, session, mechanism, start. *ownActive tells an operation already
// running in this very session from a token kept busy elsewhere.
CK_RV TryInit(const P11DataEntry& entry, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key,
              bool recover, bool* ownActive) {
    P11EntryLock lock;
    P11Session* session = nullptr;
    CK_RV rv = P11LockSession(&lock, true, entry.session, &session);
    if (rv != CKR_OK)
        return rv;
    P11OpContext* context = &(session->ops.*(entry.context));
    *ownActive = context->active;
    if (*ownActive)
        return CKR_OPERATION_ACTIVE;
    rv = P11MechKnown(mechanism->mechanism);
    if (rv == CKR_OK) {
        P11SessionView view(session);
        rv = P11OpInit(view.Op(), context, key, mechanism, recover, entry.kind);
    }
    if (rv == CKR_OBJECT_HANDLE_INVALID)
        rv = CKR_KEY_HANDLE_INVALID;
    return rv;
}

}  // namespace

CK_RV P11KeyedInitChecks(CK_SESSION_HANDLE session, const CK_MECHANISM* mechanism,
                         CK_OBJECT_HANDLE key) {
    if (!P11IsInitialised())
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (session == 0)
        return CKR_SESSION_HANDLE_INVALID;
    if (key == 0)
        return mechanism != nullptr ? CKR_KEY_HANDLE_INVALID : CKR_MECHANISM_INVALID;
    if (mechanism == nullptr)
        return CKR_MECHANISM_INVALID;
    return CKR_OK;
}

CK_RV P11RunInitEntry(const P11DataEntry& entry, CK_RV early, const CK_MECHANISM* mechanism,
                      CK_OBJECT_HANDLE key, P11InitOptions options) {
    return P11Barrier([&]() -> CK_RV {
        if (early != CKR_OK)
            return early;
        CK_RV rv = CKR_OK;
        for (int attempt = 0; attempt <= kBusyRetries; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(kBusyPause);
            bool ownActive = false;
            rv = TryInit(entry, mechanism, key, options.recover, &ownActive);
            // An operation already running in this session is the caller's own mistake and
            // waiting would not end it.
            if (rv != CKR_OPERATION_ACTIVE || ownActive || !options.waitWhileBusy)
                break;
        }
        return P11MapReturnCode(entry.name, rv);
    });
}
