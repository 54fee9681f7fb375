// The operation initialisation entries.

#include "p11/P11InitEntry.h"

#include <chrono>
#include <thread>

#include "p11/mechanism/P11MechTable.h"

namespace {

constexpr int kBusyRetries = 300;
constexpr auto kBusyPause = std::chrono::milliseconds(50);

// The key's check comes before the mechanism's, and names the mechanism's absence first.
constexpr P11Check kKeyedInitChecks[] = {kP11Initialised, kP11SessionHandle, kP11Argument,
                                         kP11Argument};
// The operation's own checks follow: none running in the session, the mechanism offered. The
// device lock comes later, and only when the key must be read from the token.
constexpr P11Check kAttemptChecks[] = {kP11Lock, kP11Session};

// One attempt: locks, session, mechanism, start. *ownActive tells an operation already
// running in this very session from a token kept busy elsewhere.
P11Rc TryInit(const P11DataEntry& entry, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key,
              bool recover, bool* ownActive) {
    P11EntryOpening opening(kAttemptChecks, P11OnSession(entry.session));
    if (!opening.Passed())
        return opening.Result();
    P11Session* session = opening.Session();
    P11OpContext* context = &(session->ops.*(entry.context));
    *ownActive = context->active;
    if (*ownActive)
        return P11Rc::Ck(CKR_OPERATION_ACTIVE);
    // A key this process keeps, and the token has not changed since, starts the operation
    // without the device: other processes keep using the token meanwhile (the data calls that
    // follow take it).
    const P11KeptUse use =
        P11KeptServes(*session, key) ? P11KeptUse::kAsKept : P11KeptUse::kCheckChanges;
    if (use == P11KeptUse::kCheckChanges) {
        const P11Rc device = opening.AddDevice();
        if (!device.IsOk())
            return device;
    }
    P11Rc rv = P11Rc::Ck(P11MechKnown(mechanism->mechanism));
    if (rv.IsOk()) {
        P11SessionView view(session, use);
        rv = P11OpInit(view.Op(), context, key, mechanism, recover, entry.kind);
    }
    if (rv == P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID))
        rv = P11Rc::Ck(CKR_KEY_HANDLE_INVALID);
    return rv;
}

}  // namespace

CK_RV P11KeyedInitChecks(CK_SESSION_HANDLE session, const CK_MECHANISM* mechanism,
                         CK_OBJECT_HANDLE key) {
    return P11RunChecks(
        kKeyedInitChecks, P11OnSession(session, mechanism),
        {P11Arg(key == 0, mechanism != nullptr ? CKR_KEY_HANDLE_INVALID : CKR_MECHANISM_INVALID),
         P11Arg(mechanism == nullptr, CKR_MECHANISM_INVALID)});
}

CK_RV P11RunInitEntry(const P11DataEntry& entry, CK_RV early, const CK_MECHANISM* mechanism,
                      CK_OBJECT_HANDLE key, P11InitOptions options) {
    return P11Barrier([&]() -> CK_RV {
        if (early != CKR_OK)
            return early;
        P11Rc rv = P11Rc::Ok();
        for (int attempt = 0; attempt <= kBusyRetries; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(kBusyPause);
            bool ownActive = false;
            rv = TryInit(entry, mechanism, key, options.recover, &ownActive);
            // An operation already running in this session is the caller's own mistake and
            // waiting would not end it.
            if (rv != P11Rc::Ck(CKR_OPERATION_ACTIVE) || ownActive || !options.waitWhileBusy)
                break;
        }
        return P11MapReturnCode(entry.name, rv);
    });
}
