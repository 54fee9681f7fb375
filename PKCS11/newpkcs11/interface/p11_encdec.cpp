// The encryption and decryption entries.

#include "p11/P11DataEntry.h"
#include "p11/P11InitEntry.h"

namespace {

// Ties the entry's name and session to the encrypt context and its operation code. The one-shot,
// update and final entries all use it, so they work on the context that C_EncryptInit names.
P11DataEntry Encryption(const char* name, CK_SESSION_HANDLE h) {
    return {name, h, &P11OpContexts::encrypt, kP11OpEncrypt};
}
// The same for the decrypt context, a separate member of P11OpContexts, so decryption calls do not
// name the encryption context.
P11DataEntry Decryption(const char* name, CK_SESSION_HANDLE h) {
    return {name, h, &P11OpContexts::decrypt, kP11OpDecrypt};
}

}  // namespace

extern "C" KV_EXPORT CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                         CK_OBJECT_HANDLE hKey) {
    // The outcome is not returned here but handed to P11RunInitEntry, as the other entries hand
    // theirs to their runners.
    CK_RV early = P11KeyedInitChecks(hSession, pMechanism, hKey);
    return P11RunInitEntry({"C_EncryptInit", hSession, &P11OpContexts::encrypt, kP11OpEncrypt},
                           early, pMechanism, hKey, {});
}

// The order of the list is the order of the checks: here the library's state comes before the
// handle and the arguments, unlike in the update and final entries.
constexpr P11Check kEncryptChecks[] = {kP11Initialised, kP11SessionHandle, kP11Argument};

extern "C" KV_EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,
                                     CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                                     CK_ULONG_PTR pulEncryptedDataLen) {
    // A null pEncryptedData is not among the bad arguments, since by the PKCS#11 convention it
    // asks for the output length. Only the length pointer is required.
    const CK_RV early =
        P11RunChecks(kEncryptChecks, P11OnSession(hSession),
                     {P11Arg(P11InputMissing(pData, ulDataLen) || pulEncryptedDataLen == nullptr,
                             CKR_ARGUMENTS_BAD)});
    // The lambda does the work on the session's context and reports through ends whether the
    // operation is over. The result has to exist first, because P11OpEnds judges by it. The last
    // argument marks a length query, after which PKCS#11 keeps the operation active so that the
    // caller can repeat the call with a buffer.
    return P11RunDataEntry(
        Encryption("C_Encrypt", hSession), early,
        [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
            const P11Rc rv = P11OpEncrypt(view.Op(), ctx, P11Input(pData), ulDataLen,
                                          pEncryptedData, pulEncryptedDataLen);
            *ends = P11OpEnds(kP11PhaseOneShot, rv, true, pEncryptedData == nullptr);
            return rv;
        });
}

// The library's state is checked after the arguments.
constexpr P11Check kEncryptUpdateChecks[] = {kP11SessionHandle, kP11Argument, kP11Initialised};

extern "C" KV_EXPORT CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                           CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                                           CK_ULONG_PTR pulEncryptedPartLen) {
    // With the handle first in the list, a bad session is reported ahead of a missing part or
    // length pointer.
    const CK_RV early =
        P11RunChecks(kEncryptUpdateChecks, P11OnSession(hSession),
                     {P11Arg(P11InputMissing(pPart, ulPartLen) || pulEncryptedPartLen == nullptr,
                             CKR_ARGUMENTS_BAD)});
    // Passes the update phase where C_Encrypt passes the one-shot phase, since after a successful
    // part the operation has to stay open for further parts and C_EncryptFinal.
    return P11RunDataEntry(
        Encryption("C_EncryptUpdate", hSession), early,
        [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
            const P11Rc rv = P11OpEncryptUpdate(view.Op(), ctx, P11Input(pPart), ulPartLen,
                                                pEncryptedPart, pulEncryptedPartLen);
            *ends = P11OpEnds(kP11PhaseUpdate, rv, true, pEncryptedPart == nullptr);
            return rv;
        });
}

// Same order as for C_EncryptUpdate: handle, argument, then the library's state.
constexpr P11Check kEncryptFinalChecks[] = {kP11SessionHandle, kP11Argument, kP11Initialised};

extern "C" KV_EXPORT CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession,
                                          CK_BYTE_PTR pLastEncryptedPart,
                                          CK_ULONG_PTR pulLastEncryptedPartLen) {
    // There is no input to test here, so the length pointer is the only argument that can be bad.
    const CK_RV early =
        P11RunChecks(kEncryptFinalChecks, P11OnSession(hSession),
                     {P11Arg(pulLastEncryptedPartLen == nullptr, CKR_ARGUMENTS_BAD)});
    // A null pLastEncryptedPart only asks how long the last part is. It is passed on as a length
    // query so that the real final call can still follow.
    return P11RunDataEntry(
        Encryption("C_EncryptFinal", hSession), early,
        [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
            const P11Rc rv =
                P11OpEncryptFinal(view.Op(), ctx, pLastEncryptedPart, pulLastEncryptedPartLen);
            *ends = P11OpEnds(kP11PhaseFinal, rv, true, pLastEncryptedPart == nullptr);
            return rv;
        });
}

// Unlike the other keyed initialisations, every missing argument is a bad argument.
constexpr P11Check kDecryptInitChecks[] = {kP11Initialised, kP11Argument};

extern "C" KV_EXPORT CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                         CK_OBJECT_HANDLE hKey) {
    // The list has no session handle check, so a zero handle is caught by the argument condition
    // and gives CKR_ARGUMENTS_BAD, just as a null mechanism or a zero key does.
    const CK_RV early = P11RunChecks(
        kDecryptInitChecks, P11OnSession(hSession, pMechanism),
        {P11Arg(hSession == 0 || pMechanism == nullptr || hKey == 0, CKR_ARGUMENTS_BAD)});
    return P11RunInitEntry({"C_DecryptInit", hSession, &P11OpContexts::decrypt, kP11OpDecrypt},
                           early, pMechanism, hKey, {});
}

// A zero handle is a bad argument here.
constexpr P11Check kDecryptChecks[] = {kP11Argument, kP11Initialised};

extern "C" KV_EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData,
                                     CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData,
                                     CK_ULONG_PTR pulDataLen) {
    // Because the argument comes first, a null pulDataLen gives CKR_ARGUMENTS_BAD even before the
    // library is initialised, where C_Encrypt would report the library's state.
    const CK_RV early =
        P11RunChecks(kDecryptChecks, P11OnSession(hSession),
                     {P11Arg(hSession == 0 || P11InputMissing(pEncryptedData, ulEncryptedDataLen) ||
                                 pulDataLen == nullptr,
                             CKR_ARGUMENTS_BAD)});
    // Works like C_Encrypt on the decrypt context: a null pData is a length query, and P11OpEnds
    // is told so.
    return P11RunDataEntry(Decryption("C_Decrypt", hSession), early,
                           [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
                               const P11Rc rv =
                                   P11OpDecrypt(view.Op(), ctx, P11Input(pEncryptedData),
                                                ulEncryptedDataLen, pData, pulDataLen);
                               *ends = P11OpEnds(kP11PhaseOneShot, rv, true, pData == nullptr);
                               return rv;
                           });
}

// As for C_Decrypt, the list leaves out the session handle, and the argument condition has to
// cover a zero handle itself.
constexpr P11Check kDecryptUpdateChecks[] = {kP11Argument, kP11Initialised};

extern "C" KV_EXPORT CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                           CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                           CK_ULONG_PTR pulPartLen) {
    const CK_RV early =
        P11RunChecks(kDecryptUpdateChecks, P11OnSession(hSession),
                     {P11Arg(hSession == 0 || P11InputMissing(pEncryptedPart, ulEncryptedPartLen) ||
                                 pulPartLen == nullptr,
                             CKR_ARGUMENTS_BAD)});
    // The update phase keeps this call apart from the one-shot one. A null pPart is passed on as a
    // length query, in the same way as a null pData in C_Decrypt.
    return P11RunDataEntry(Decryption("C_DecryptUpdate", hSession), early,
                           [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
                               const P11Rc rv =
                                   P11OpDecryptUpdate(view.Op(), ctx, P11Input(pEncryptedPart),
                                                      ulEncryptedPartLen, pPart, pulPartLen);
                               *ends = P11OpEnds(kP11PhaseUpdate, rv, true, pPart == nullptr);
                               return rv;
                           });
}

// Unlike the two lists above, this one names the session handle check, so the argument condition
// leaves hSession out. The argument still comes first: a null length pointer together with a bad
// handle gives CKR_ARGUMENTS_BAD, while C_EncryptFinal reports the handle.
constexpr P11Check kDecryptFinalChecks[] = {kP11Argument, kP11SessionHandle, kP11Initialised};

extern "C" KV_EXPORT CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart,
                                          CK_ULONG_PTR pulLastPartLen) {
    const CK_RV early = P11RunChecks(kDecryptFinalChecks, P11OnSession(hSession),
                                     {P11Arg(pulLastPartLen == nullptr, CKR_ARGUMENTS_BAD)});
    // Closes a run of C_DecryptUpdate calls. A null pLastPart asks for the length only, so it is
    // reported to P11OpEnds and need not cost the caller the operation.
    return P11RunDataEntry(Decryption("C_DecryptFinal", hSession), early,
                           [&](P11SessionView& view, P11OpContext* ctx, bool* ends) {
                               const P11Rc rv =
                                   P11OpDecryptFinal(view.Op(), ctx, pLastPart, pulLastPartLen);
                               *ends = P11OpEnds(kP11PhaseFinal, rv, true, pLastPart == nullptr);
                               return rv;
                           });
}
