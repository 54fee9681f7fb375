// C_OpenSession, C_CloseSession, C_CloseAllSessions and C_GetSessionInfo.

#include "P11Entry.h"
#include "P11Login.h"

namespace {

// The slot's last session is gone: the SO PIN and the applications opened for it go too.
void EndSlotSessions(P11Slot* slot) {
    slot->soPin.Clear();
    if (slot->id != 0)
        P11AppCacheDropSlot(static_cast<uint32_t>(slot->id), true);
}

}  // namespace

extern "C" KV_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags,
                                         CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                                         CK_SESSION_HANDLE_PTR phSession) {
    return P11Barrier([&]() -> CK_RV {
        if ((flags & CKF_SERIAL_SESSION) == 0)
            return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
        if (!P11IsInitialised())
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (phSession == nullptr)
            return CKR_ARGUMENTS_BAD;
        P11EntryLock lock;
        P11Slot* slot = nullptr;
        CK_RV rv = P11LockSlot(&lock, slotID, true, &slot);
        if (rv == CKR_OK)
            rv = P11OpenSlotSession(slot, slotID - 1, flags, pApplication, Notify, phSession);
        lock.Release();
        return P11MapReturnCode("C_OpenSession", rv);
    });
}

extern "C" KV_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    return P11Barrier([&]() -> CK_RV {
        if (!P11IsInitialised())
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        P11EntryLock lock;
        P11Session* session = nullptr;
        CK_RV rv = P11LockSession(&lock, false, hSession, &session);
        if (rv == CKR_OK) {
            P11Slot* slot = session->slot;
            P11CloseSlotSession(slot, hSession);
            if (slot->sessions.empty())
                EndSlotSessions(slot);
        }
        lock.Release();
        return P11MapReturnCode("C_CloseSession", rv);
    });
}

extern "C" KV_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    return P11Barrier([&]() -> CK_RV {
        if (!P11IsInitialised())
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (slotID == 0)
            return CKR_SLOT_ID_INVALID;
        P11EntryLock lock;
        P11Slot* slot = nullptr;
        const CK_RV rv = P11LockSlot(&lock, slotID, false, &slot);
        if (rv == CKR_OK) {
            P11CloseAllSlotSessions(slot);
            EndSlotSessions(slot);
        }
        lock.Release();
        return P11MapReturnCode("C_CloseAllSessions", rv);
    });
}

extern "C" KV_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    return P11Barrier([&]() -> CK_RV {
        if (!P11IsInitialised())
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (pInfo == nullptr)
            return CKR_ARGUMENTS_BAD;
        P11EntryLock lock;
        P11Session* session = nullptr;
        const CK_RV rv = P11LockSession(&lock, true, hSession, &session);
        if (rv == CKR_OK) {
            pInfo->slotID = session->slot->id;
            pInfo->state = session->state;
            pInfo->flags = session->flags;
            pInfo->ulDeviceError = session->lastPinStatus;
        }
        lock.Release();
        return P11MapReturnCode("C_GetSessionInfo", rv);
    });
}
