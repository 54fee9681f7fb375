// C_OpenSession, C_CloseSession, C_CloseAllSessions and C_GetSessionInfo.

#include "p11/P11EntryChecks.h"
#include "p11/core/P11Login.h"

namespace {

// The slot's last session is gone: the SO PIN and the applications opened for it go too.
void EndSlotSessions(P11Slot* slot) {
    // Called with the global mutex held, by the two entries that close sessions.
    slot->soPin.Clear();
    if (slot->id != 0)
        P11AppCacheDropSlot(static_cast<uint32_t>(slot->id), true);
}

}  // namespace

// The two argument steps stand around the initialised check: a missing CKF_SERIAL_SESSION is
// reported even before C_Initialize, a null phSession only after it. The slot is found before its
// token is asked for, so a bad slot id and an empty slot give different codes.
constexpr P11Check kOpenSessionChecks[] = {kP11Argument, kP11Initialised, kP11Argument,
                                           kP11Lock,     kP11Slot,        kP11TokenPresent};

extern "C" KV_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags,
                                         CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                                         CK_SESSION_HANDLE_PTR phSession) {
    return P11RunEntry(
        "C_OpenSession", kOpenSessionChecks, P11OnSlot(slotID),
        {P11Arg((flags & CKF_SERIAL_SESSION) == 0, CKR_SESSION_PARALLEL_NOT_SUPPORTED),
         P11Arg(phSession == nullptr, CKR_ARGUMENTS_BAD)},
        [&](P11EntryOpening& open) {
            // The second argument is one less than the slot id: slotID 1 passes 0.
            return P11OpenSlotSession(open.Slot(), slotID - 1, flags, pApplication, Notify,
                                      phSession);
        });
}

// No kP11Idle step, so a session can be closed while a search or an operation is running in it.
constexpr P11Check kCloseSessionChecks[] = {kP11Initialised, kP11Lock, kP11Session};

extern "C" KV_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    return P11RunEntry("C_CloseSession", kCloseSessionChecks, P11OnSession(hSession), {},
                       [&](P11EntryOpening& open) {
                           // Taken before the close, because the slot is still needed when the
                           // session is gone.
                           P11Slot* slot = open.Slot();
                           P11CloseSlotSession(slot, hSession);
                           // The SO PIN and the opened applications are shared by the slot's
                           // sessions: with two open, closing the first keeps them and closing the
                           // second drops them.
                           if (slot->sessions.empty())
                               EndSlotSessions(slot);
                           return CKR_OK;
                       });
}

// No kP11TokenPresent step, so the sessions of a token that has been removed can still be closed.
// Slot id 0 is refused before the lock.
constexpr P11Check kCloseAllSessionsChecks[] = {kP11Initialised, kP11Argument, kP11Lock, kP11Slot};

extern "C" KV_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    return P11RunEntry("C_CloseAllSessions", kCloseAllSessionsChecks, P11OnSlot(slotID),
                       {P11Arg(slotID == 0, CKR_SLOT_ID_INVALID)}, [](P11EntryOpening& open) {
                           P11CloseAllSlotSessions(open.Slot());
                           // Runs without looking at the session list, so also when the slot had
                           // no session open.
                           EndSlotSessions(open.Slot());
                           return CKR_OK;
                       });
}

constexpr P11Check kGetSessionInfoChecks[] = {kP11Initialised, kP11Argument, kP11LockDevice,
                                              kP11Session};

extern "C" KV_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    return P11RunEntry("C_GetSessionInfo", kGetSessionInfoChecks, P11OnSession(hSession),
                       {P11Arg(pInfo == nullptr, CKR_ARGUMENTS_BAD)}, [&](P11EntryOpening& open) {
                           const P11Session* session = open.Session();
                           // Copied while the mutex is held, so state and flags come from the same
                           // moment.
                           pInfo->slotID = session->slot->id;
                           pInfo->state = session->state;
                           pInfo->flags = session->flags;
                           // Kept per session: another session on the same slot reports its own
                           // value.
                           pInfo->ulDeviceError = session->lastPinStatus;
                           return CKR_OK;
                       });
}
