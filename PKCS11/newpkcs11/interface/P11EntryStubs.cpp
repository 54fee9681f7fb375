// The entries the provider answers without work, and the random-number entries.

#include "p11/P11EntryChecks.h"
#include "p11/token/P11TokenServices.h"

// Answers the calls this provider does not carry out with fixed return codes, and serves the two
// random-number calls. The fixed answers read no argument and check neither session nor
// initialisation, so they are the same before C_Initialize. The random-number entries instead go
// through P11RunEntry, each with its own ordered check table, and act on the session's slot.
extern "C" KV_EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) {
    return CKR_FUNCTION_NOT_PARALLEL;
}

extern "C" KV_EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE) {
    return CKR_FUNCTION_NOT_PARALLEL;
}

// The length pointer is not written, so a caller that asks for the size first must go by the
// return code.
extern "C" KV_EXPORT CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

extern "C" KV_EXPORT CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG,
                                               CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

extern "C" KV_EXPORT CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG,
                                                 CK_BYTE_PTR, CK_ULONG_PTR) {
    // Nothing is consumed or written, and an operation already active in the session stays as it
    // was.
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
constexpr P11Check kSeedRandomChecks[] = {kP11SessionHandle, kP11Initialised, kP11Argument,
                                          kP11Lock, kP11Session};

extern "C" KV_EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed,
                                        CK_ULONG ulSeedLen) {
    // A null seed is refused only with a non-zero length: null with 0 passes, null with 16 gives
    // CKR_ARGUMENTS_BAD.
    return P11RunEntry("C_SeedRandom", kSeedRandomChecks, P11OnSession(hSession),
                       {P11Arg(pSeed == nullptr && ulSeedLen != 0, CKR_ARGUMENTS_BAD)},
                       [](P11EntryOpening&) { return CKR_OK; });
}

// Without the device lock: the random numbers come in pieces, and other processes reach the
// token between them.
constexpr P11Check kGenerateRandomChecks[] = {kP11SessionHandle, kP11Argument, kP11Initialised,
                                              kP11Lock, kP11Session};

extern "C" KV_EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData,
                                            CK_ULONG ulRandomLen) {
    return P11RunEntry("C_GenerateRandom", kGenerateRandomChecks, P11OnSession(hSession),
                       {P11Arg(pRandomData == nullptr && ulRandomLen != 0, CKR_ARGUMENTS_BAD)},
                       [&](P11EntryOpening& open) -> P11Rc {
                           // The argument check lets a null buffer through when the length is 0;
                           // returning here keeps that pointer from P11GenRandom, while a bad
                           // session is still reported.
                           if (ulRandomLen == 0)
                               return P11Rc::Ok();
                           // Slot records take their ids from 32-bit values, so the cast loses
                           // nothing.
                           return P11GenRandom(static_cast<uint32_t>(open.Slot()->id), pRandomData,
                                               ulRandomLen);
                       });
}
