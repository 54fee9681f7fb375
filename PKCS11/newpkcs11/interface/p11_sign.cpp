// The signature and verification entries, with and without recovery.

#include "p11/P11DataEntry.h"
#include "p11/P11InitEntry.h"

namespace {

// Signs and verifies data for PKCS#11 callers, in one call, in parts or with recovery. An init
// entry sets up one of the session's operation contexts, and the later entries find it again
// through the member pointer in their P11DataEntry. Those entries run their cheap checks first and
// pass the result on as early; the work then gets a session view and the context, and reports
// whether the operation is over. An init must come first, followed by a one-shot call or by
// updates and a final.
P11DataEntry Signing(const char* name, CK_SESSION_HANDLE h) {
    return {name, h, &P11OpContexts::sign, kP11OpSign};
}
// The member pointer and the operation kind must agree. The recovery entries do not use these
// helpers, because they pair the same kinds with contexts of their own.
P11DataEntry Verifying(const char* name, CK_SESSION_HANDLE h) {
    return {name, h, &P11OpContexts::verify, kP11OpVerify};
}

using P11UpdateFn = P11Rc (*)(const P11OpSession&, P11OpContext*, const CK_BYTE*, CK_ULONG);

// A sign or verify update; a successful one marks the context as fed by updates.
CK_RV RunUpdate(const P11DataEntry& entry, CK_RV early, P11UpdateFn update, const CK_BYTE* part,
                CK_ULONG length) {
    // The early result is not tested here but handed to P11RunDataEntry along with the work, so
    // signing and verifying updates treat a failed check alike.
    return P11RunDataEntry(entry, early, [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
        const P11Rc rv = update(view.Op(), ctx, part, length);
        // Only a successful update leaves the mark, so a context whose updates have all failed is
        // not taken for one that was fed in parts.
        if (rv.IsOk())
            P11OpMarkUpdated(ctx);
        *ends = P11OpEnds(kP11PhaseUpdate, rv, false, false);
        return rv;
    });
}

}  // namespace

extern "C" KV_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                      CK_OBJECT_HANDLE hKey) {
    P11InitOptions options;
    // Of the init entries here, only this one sets the option; C_VerifyInit passes the defaults.
    options.waitWhileBusy = true;
    return P11RunInitEntry(Signing("C_SignInit", hSession),
                           P11KeyedInitChecks(hSession, pMechanism, hKey), pMechanism, hKey,
                           options);
}

// The arguments are checked before the session handle.
constexpr P11Check kSignChecks[] = {kP11Initialised, kP11Argument, kP11SessionHandle};

// Drives P11DataEntryRun by hand instead of calling P11RunDataEntry, hence the try block around
// the whole function: an exception must not cross the C boundary into the caller.
extern "C" KV_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                                  CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) try {
    const CK_RV early =
        P11RunChecks(kSignChecks, P11OnSession(hSession),
                     {P11Arg(P11InputMissing(pData, ulDataLen) || pulSignatureLen == nullptr,
                             CKR_ARGUMENTS_BAD)});
    // The device lock is taken once for the whole entry: the slot layer's calls (key lookup,
    // container, signature) then nest in it instead of each locking the device again.
    P11DataEntryRun run(Signing("C_Sign", hSession), early);
    // Without a usable context there is nothing to sign, and End() without arguments supplies the
    // return code.
    if (!run.Ready())
        return run.End();
    const P11Rc rv = P11OpSign(run.View().Op(), run.Context(), P11Input(pData), ulDataLen,
                               pSignature, pulSignatureLen);
    // The last argument tells P11OpEnds that the caller only asked for the length. PKCS#11 keeps
    // the operation active after such a query, so that a second call with a buffer can fetch the
    // signature.
    return run.End(rv, P11OpEnds(kP11PhaseOneShot, rv, true, pSignature == nullptr));
} catch (...) {
    // In a function try block the locals are destroyed before the handler runs, so run is already
    // gone here and only the parameters may still be used.
    return P11Caught();
}

// The handle is checked before the arguments, the reverse of C_Sign, so a call with both wrong
// reports a different error in each.
constexpr P11Check kSignUpdateChecks[] = {kP11Initialised, kP11SessionHandle, kP11Argument};

// An empty part returns before RunUpdate, so it does not mark the context as fed by updates
// either.
extern "C" KV_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                        CK_ULONG ulPartLen) {
    const CK_RV early =
        P11RunChecks(kSignUpdateChecks, P11OnSession(hSession),
                     {P11Arg(P11InputMissing(pPart, ulPartLen), CKR_ARGUMENTS_BAD)});
    // An empty part leaves the operation as it is, without a lock or a session.
    if (early == CKR_OK && ulPartLen == 0)
        return CKR_OK;
    return RunUpdate(Signing("C_SignUpdate", hSession), early, P11OpSignUpdate, P11Input(pPart),
                     ulPartLen);
}

constexpr P11Check kSignFinalChecks[] = {kP11Initialised, kP11SessionHandle, kP11Argument};

// A null pSignature is allowed and asks for the length; only pulSignatureLen is required.
// P11OpEnds is told about the query, as in C_Sign.
extern "C" KV_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                       CK_ULONG_PTR pulSignatureLen) {
    const CK_RV early = P11RunChecks(kSignFinalChecks, P11OnSession(hSession),
                                     {P11Arg(pulSignatureLen == nullptr, CKR_ARGUMENTS_BAD)});
    return P11RunDataEntry(Signing("C_SignFinal", hSession), early,
                           [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
                               const P11Rc rv =
                                   P11OpSignFinal(view.Op(), ctx, pSignature, pulSignatureLen);
                               *ends = P11OpEnds(kP11PhaseFinal, rv, true, pSignature == nullptr);
                               return rv;
                           });
}

// Uses the signRecover context, not the sign context, so C_SignRecover has to name the same member
// to find the operation started here. The kind remains kP11OpSign.
extern "C" KV_EXPORT CK_RV C_SignRecoverInit(CK_SESSION_HANDLE hSession,
                                             CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    P11InitOptions options;
    options.recover = true;
    return P11RunInitEntry({"C_SignRecoverInit", hSession, &P11OpContexts::signRecover, kP11OpSign},
                           P11KeyedInitChecks(hSession, pMechanism, hKey), pMechanism, hKey,
                           options);
}

constexpr P11Check kSignRecoverChecks[] = {kP11Initialised, kP11SessionHandle, kP11Argument};

extern "C" KV_EXPORT CK_RV C_SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,
                                         CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                                         CK_ULONG_PTR pulSignatureLen) {
    const CK_RV early =
        P11RunChecks(kSignRecoverChecks, P11OnSession(hSession),
                     {P11Arg(P11InputMissing(pData, ulDataLen) || pulSignatureLen == nullptr,
                             CKR_ARGUMENTS_BAD)});
    return P11RunDataEntry({"C_SignRecover", hSession, &P11OpContexts::signRecover, kP11OpSign},
                           early, [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
                               // The result is kept in rv because it is needed twice: P11OpEnds
                               // weighs it to decide whether the operation is over, and the caller
                               // receives it.
                               const P11Rc rv =
                                   P11OpSignRecover(view.Op(), ctx, P11Input(pData), ulDataLen,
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

// The session handle is checked only by its lookup.
constexpr P11Check kVerifyChecks[] = {kP11Initialised, kP11Argument};

// Data and signature are both input, so there is no length query to allow for, and a missing one
// of either gives the same error.
extern "C" KV_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,
                                    CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                                    CK_ULONG ulSignatureLen) {
    const CK_RV early = P11RunChecks(
        kVerifyChecks, P11OnSession(hSession),
        {P11Arg(P11InputMissing(pData, ulDataLen) || P11InputMissing(pSignature, ulSignatureLen),
                CKR_ARGUMENTS_BAD)});
    // The flag is set before the verification runs, so the operation ends whatever the outcome.
    // After a mismatch the caller needs a new C_VerifyInit before trying another signature.
    return P11RunDataEntry(Verifying("C_Verify", hSession), early,
                           [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
                               *ends = true;
                               return P11OpVerify(view.Op(), ctx, P11Input(pData), ulDataLen,
                                                  P11Input(pSignature), ulSignatureLen);
                           });
}

constexpr P11Check kVerifyUpdateChecks[] = {kP11Initialised, kP11SessionHandle, kP11Argument};

// There is no shortcut for an empty part as in C_SignUpdate: a length of 0 that passes the checks
// still goes through RunUpdate.
extern "C" KV_EXPORT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                          CK_ULONG ulPartLen) {
    const CK_RV early =
        P11RunChecks(kVerifyUpdateChecks, P11OnSession(hSession),
                     {P11Arg(P11InputMissing(pPart, ulPartLen), CKR_ARGUMENTS_BAD)});
    return RunUpdate(Verifying("C_VerifyUpdate", hSession), early, P11OpVerifyUpdate,
                     P11Input(pPart), ulPartLen);
}

constexpr P11Check kVerifyFinalChecks[] = {kP11Initialised, kP11SessionHandle, kP11Argument};

extern "C" KV_EXPORT CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                         CK_ULONG ulSignatureLen) {
    const CK_RV early =
        P11RunChecks(kVerifyFinalChecks, P11OnSession(hSession),
                     {P11Arg(P11InputMissing(pSignature, ulSignatureLen), CKR_ARGUMENTS_BAD)});
    // As in C_Verify, the operation is over after this call even if the signature does not match,
    // so the parts must be fed again for another attempt.
    return P11RunDataEntry(Verifying("C_VerifyFinal", hSession), early,
                           [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
                               *ends = true;
                               return P11OpVerifyFinal(view.Op(), ctx, P11Input(pSignature),
                                                       ulSignatureLen);
                           });
}

// Sets up the verifyRecover context, which only C_VerifyRecover reads in turn; C_Verify looks in
// the verify context and would not find this operation.
extern "C" KV_EXPORT CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE hSession,
                                               CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    P11InitOptions options;
    options.recover = true;
    return P11RunInitEntry(
        {"C_VerifyRecoverInit", hSession, &P11OpContexts::verifyRecover, kP11OpVerify},
        P11KeyedInitChecks(hSession, pMechanism, hKey), pMechanism, hKey, options);
}

constexpr P11Check kVerifyRecoverChecks[] = {kP11Initialised, kP11SessionHandle, kP11Argument};

// The roles are reversed from C_SignRecover: the signature is the input and pData receives the
// recovered data. A null pData therefore asks for the length, and this is what P11OpEnds is told.
extern "C" KV_EXPORT CK_RV C_VerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                           CK_ULONG ulSignatureLen, CK_BYTE_PTR pData,
                                           CK_ULONG_PTR pulDataLen) {
    const CK_RV early =
        P11RunChecks(kVerifyRecoverChecks, P11OnSession(hSession),
                     {P11Arg(P11InputMissing(pSignature, ulSignatureLen) || pulDataLen == nullptr,
                             CKR_ARGUMENTS_BAD)});
    return P11RunDataEntry(
        {"C_VerifyRecover", hSession, &P11OpContexts::verifyRecover, kP11OpVerify}, early,
        [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
            const P11Rc rv = P11OpVerifyRecover(view.Op(), ctx, P11Input(pSignature),
                                                ulSignatureLen, pData, pulDataLen);
            *ends = P11OpEnds(kP11PhaseRecover, rv, true, pData == nullptr);
            return rv;
        });
}
