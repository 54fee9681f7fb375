// The entries the provider answers without work, and the random-number entries.

#include "P11Entry.h"
#include "P11TokenServices.h"

extern "C" KV_EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) {
    return CKR_FUNCTION_NOT_PARALLEL;
}

extern "C" KV_EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE) {
    return CKR_FUNCTION_NOT_PARALLEL;
}

extern "C" KV_EXPORT CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

extern "C" KV_EXPORT CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG,
                                               CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

extern "C" KV_EXPORT CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG,
                                                 CK_BYTE_PTR, CK_ULONG_PTR) {
    return P11MapReturnCode("C_DigestEncryptUpdate", CKR_FUNCTION_NOT_SUPPORTED);
}

extern "C" KV_EXPORT CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG,
                                                 CK_BYTE_PTR, CK_ULONG_PTR) {
    return P11MapReturnCode("C_DecryptDigestUpdate", CKR_FUNCTION_NOT_SUPPORTED);
}

extern "C" KV_EXPORT CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG,
                                               CK_BYTE_PTR, CK_ULONG_PTR) {
    return P11MapReturnCode("C_SignEncryptUpdate", CKR_FUNCTION_NOT_SUPPORTED);
}

extern "C" KV_EXPORT CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG,
                                                 CK_BYTE_PTR, CK_ULONG_PTR) {
    return P11MapReturnCode("C_DecryptVerifyUpdate", CKR_FUNCTION_NOT_SUPPORTED);
}

// The token's generator takes no seed from the host: a valid call is accepted and the seed
// left unused.
extern "C" KV_EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed,
                                        CK_ULONG ulSeedLen) {
    return P11Barrier([&]() -> CK_RV {
        if (hSession == 0)
            return CKR_SESSION_HANDLE_INVALID;
        if (!P11IsInitialised())
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (pSeed == nullptr && ulSeedLen != 0)
            return CKR_ARGUMENTS_BAD;
        P11EntryLock lock;
        P11Session* session = nullptr;
        const CK_RV rv = P11LockSession(&lock, false, hSession, &session);
        lock.Release();
        return P11MapReturnCode("C_SeedRandom", rv);
    });
}

extern "C" KV_EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData,
                                            CK_ULONG ulRandomLen) {
    return P11Barrier([&]() -> CK_RV {
        if (hSession == 0)
            return CKR_SESSION_HANDLE_INVALID;
        if (pRandomData == nullptr && ulRandomLen != 0)
            return CKR_ARGUMENTS_BAD;
        if (!P11IsInitialised())
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        P11EntryLock lock;
        P11Session* session = nullptr;
        // Without the device lock: the random numbers come in pieces, and other processes reach
        // the token between them.
        CK_RV rv = P11LockSession(&lock, false, hSession, &session);
        if (rv == CKR_OK && ulRandomLen != 0)
            rv = P11GenRandom(static_cast<uint32_t>(session->slot->id), pRandomData, ulRandomLen);
        lock.Release();
        return P11MapReturnCode("C_GenerateRandom", rv);
    });
}
