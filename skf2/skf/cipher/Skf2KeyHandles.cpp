// Plain session keys, the release of any handle, and the MAC functions, which this driver does
// not offer.
#include "skf2/skf/frame/Skf2Call.h"
#include "skf2/skf/frame/Skf2DevAuth.h"
#include "skf2/skf/frame/Skf2SkfApi.h"

ULONG SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey) {
    return Skf2Locked([&]() -> ULONG {
        if (hDev == nullptr) {
            return SAR_INVALIDHANDLEERR;
        }
        if (pbKey == nullptr || phKey == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2Live(hDev, &h));
        // The interface carries no key length, so SKF2_CIPHER_KEY is passed instead. The algorithm
        // is not checked here; one that Skf2KnownCipher does not list fails at the latest when
        // Skf2RunCipher is asked to use it.
        return Skf2NewKeyHandle(*h, false, ulAlgID, pbKey, SKF2_CIPHER_KEY, phKey);
    });
}

ULONG SKF_CloseHandle(HANDLE hHandle) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        // Only liveness is asked for, not the operation's state, so a finished digest or cipher
        // handle can still be released.
        SKF2_TRY(Skf2Live(hHandle, &h));
        Skf2CloseAnyHandle(h);
        return SAR_OK;
    });
}

// The four MAC calls answer without taking the lock or writing to their output arguments.
ULONG SKF_MacInit(HANDLE, BLOCKCIPHERPARAM*, HANDLE*) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_Mac(HANDLE, BYTE*, ULONG, BYTE*, ULONG*) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_MacUpdate(HANDLE, BYTE*, ULONG) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_MacFinal(HANDLE, BYTE*, ULONG*) {
    return SAR_NOTSUPPORTYETERR;
}
