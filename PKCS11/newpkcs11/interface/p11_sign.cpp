// The signature and verification entries, with and without recovery.

#include "P11DataEntry.h"
#include "P11InitEntry.h"

namespace {

P11DataEntry Signing(const char* name, CK_SESSION_HANDLE h) {
    return {name, h, &P11OpContexts::sign, kP11OpSign};
}
P11DataEntry Verifying(const char* name, CK_SESSION_HANDLE h) {
    return {name, h, &P11OpContexts::verify, kP11OpVerify};
}

using P11UpdateFn = CK_RV (*)(const P11OpSession&, P11OpContext*, const CK_BYTE*, CK_ULONG);

// A sign or verify update; a successful one marks the context as fed by updates.
CK_RV RunUpdate(const P11DataEntry& entry, CK_RV early, P11UpdateFn update, const CK_BYTE* part,
                CK_ULONG length) {
    return P11RunDataEntry(entry, early, [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
        const CK_RV rv = update(view.Op(), ctx, part, length);
        if (rv == CKR_OK)
            P11OpMarkUpdated(ctx);
        *ends = P11OpEnds(kP11PhaseUpdate, rv, false, false);
        return rv;
    });
}

}  // namespace

extern "C" KV_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                      CK_OBJECT_HANDLE hKey) {
    P11InitOptions options;
    options.waitWhileBusy = true;
    return P11RunInitEntry(Signing("C_SignInit", hSession),
                           P11KeyedInitChecks(hSession, pMechanism, hKey), pMechanism, hKey,
                           options);
}

extern "C" KV_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                                  CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) try {
    CK_RV early = CKR_OK;
    if (!P11IsInitialised())
        early = CKR_CRYPTOKI_NOT_INITIALIZED;
    else if (pData == nullptr || ulDataLen == 0 || pulSignatureLen == nullptr)
        early = CKR_ARGUMENTS_BAD;
    else if (hSession == 0)
        early = CKR_SESSION_HANDLE_INVALID;
    // The device lock is taken once for the whole entry: the slot layer's calls (key lookup,
    // container, signature) then nest in it instead of each locking the device again.
    P11DataEntryRun run(Signing("C_Sign", hSession), early);
    if (!run.Ready())
        return run.End();
    const CK_RV rv =
        P11OpSign(run.View().Op(), run.Context(), pData, ulDataLen, pSignature, pulSignatureLen);
    return run.End(rv, P11OpEnds(kP11PhaseOneShot, rv, true, pSignature == nullptr));
} catch (...) {
    return P11Caught();
}

extern "C" KV_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                        CK_ULONG ulPartLen) {
    CK_RV early = CKR_OK;
    if (!P11IsInitialised())
        early = CKR_CRYPTOKI_NOT_INITIALIZED;
    else if (hSession == 0)
        early = CKR_SESSION_HANDLE_INVALID;
    else if (pPart == nullptr)
        early = CKR_ARGUMENTS_BAD;
    else if (ulPartLen == 0)
        return CKR_OK;
    return RunUpdate(Signing("C_SignUpdate", hSession), early, P11OpSignUpdate, pPart, ulPartLen);
}

extern "C" KV_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                       CK_ULONG_PTR pulSignatureLen) {
    CK_RV early = CKR_OK;
    if (!P11IsInitialised())
        early = CKR_CRYPTOKI_NOT_INITIALIZED;
    else if (hSession == 0)
        early = CKR_SESSION_HANDLE_INVALID;
    else if (pulSignatureLen == nullptr)
        early = CKR_ARGUMENTS_BAD;
    return P11RunDataEntry(Signing("C_SignFinal", hSession), early,
                           [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
                               const CK_RV rv =
                                   P11OpSignFinal(view.Op(), ctx, pSignature, pulSignatureLen);
                               *ends = P11OpEnds(kP11PhaseFinal, rv, true, pSignature == nullptr);
                               return rv;
                           });
}

extern "C" KV_EXPORT CK_RV C_SignRecoverInit(CK_SESSION_HANDLE hSession,
                                             CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    P11InitOptions options;
    options.recover = true;
    return P11RunInitEntry({"C_SignRecoverInit", hSession, &P11OpContexts::signRecover, kP11OpSign},
                           P11KeyedInitChecks(hSession, pMechanism, hKey), pMechanism, hKey,
                           options);
}

extern "C" KV_EXPORT CK_RV C_SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,
                                         CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                                         CK_ULONG_PTR pulSignatureLen) {
    CK_RV early = CKR_OK;
    if (!P11IsInitialised())
        early = CKR_CRYPTOKI_NOT_INITIALIZED;
    else if (hSession == 0)
        early = CKR_SESSION_HANDLE_INVALID;
    else if (pData == nullptr || ulDataLen == 0 || pulSignatureLen == nullptr)
        early = CKR_ARGUMENTS_BAD;
    return P11RunDataEntry({"C_SignRecover", hSession, &P11OpContexts::signRecover, kP11OpSign},
                           early, [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
                               const CK_RV rv = P11OpSignRecover(view.Op(), ctx, pData, ulDataLen,
                                                                 pSignature, pulSignatureLen);
                               *ends = P11OpEnds(kP11PhaseRecover, rv, true, pSignature == nullptr);
                               return rv;
                           });
}

extern "C" KV_EXPORT CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                        CK_OBJECT_HANDLE hKey) {
    return P11RunInitEntry(Verifying("C_VerifyInit", hSession),
                           P11KeyedInitChecks(hSession, pMechanism, hKey), pMechanism, hKey, {});
}

extern "C" KV_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,
                                    CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                                    CK_ULONG ulSignatureLen) {
    CK_RV early = CKR_OK;
    if (!P11IsInitialised())
        early = CKR_CRYPTOKI_NOT_INITIALIZED;
    else if (pData == nullptr || ulDataLen == 0 || pSignature == nullptr || ulSignatureLen == 0)
        early = CKR_ARGUMENTS_BAD;
    return P11RunDataEntry(Verifying("C_Verify", hSession), early,
                           [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
                               *ends = true;
                               return P11OpVerify(view.Op(), ctx, pData, ulDataLen, pSignature,
                                                  ulSignatureLen);
                           });
}

extern "C" KV_EXPORT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                          CK_ULONG ulPartLen) {
    CK_RV early = CKR_OK;
    if (!P11IsInitialised())
        early = CKR_CRYPTOKI_NOT_INITIALIZED;
    else if (hSession == 0)
        early = CKR_SESSION_HANDLE_INVALID;
    else if (pPart == nullptr || ulPartLen == 0)
        early = CKR_ARGUMENTS_BAD;
    return RunUpdate(Verifying("C_VerifyUpdate", hSession), early, P11OpVerifyUpdate, pPart,
                     ulPartLen);
}

extern "C" KV_EXPORT CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                         CK_ULONG ulSignatureLen) {
    CK_RV early = CKR_OK;
    if (!P11IsInitialised())
        early = CKR_CRYPTOKI_NOT_INITIALIZED;
    else if (hSession == 0)
        early = CKR_SESSION_HANDLE_INVALID;
    else if (pSignature == nullptr)
        early = CKR_ARGUMENTS_BAD;
    return P11RunDataEntry(Verifying("C_VerifyFinal", hSession), early,
                           [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
                               *ends = true;
                               return P11OpVerifyFinal(view.Op(), ctx, pSignature, ulSignatureLen);
                           });
}

extern "C" KV_EXPORT CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE hSession,
                                               CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    P11InitOptions options;
    options.recover = true;
    return P11RunInitEntry(
        {"C_VerifyRecoverInit", hSession, &P11OpContexts::verifyRecover, kP11OpVerify},
        P11KeyedInitChecks(hSession, pMechanism, hKey), pMechanism, hKey, options);
}

extern "C" KV_EXPORT CK_RV C_VerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                           CK_ULONG ulSignatureLen, CK_BYTE_PTR pData,
                                           CK_ULONG_PTR pulDataLen) {
    CK_RV early = CKR_OK;
    if (!P11IsInitialised())
        early = CKR_CRYPTOKI_NOT_INITIALIZED;
    else if (hSession == 0)
        early = CKR_SESSION_HANDLE_INVALID;
    else if (pSignature == nullptr || ulSignatureLen == 0 || pulDataLen == nullptr)
        early = CKR_ARGUMENTS_BAD;
    return P11RunDataEntry(
        {"C_VerifyRecover", hSession, &P11OpContexts::verifyRecover, kP11OpVerify}, early,
        [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
            const CK_RV rv =
                P11OpVerifyRecover(view.Op(), ctx, pSignature, ulSignatureLen, pData, pulDataLen);
            *ends = P11OpEnds(kP11PhaseRecover, rv, true, pData == nullptr);
            return rv;
        });
}
