// The digest entries.

#include "p11/P11DataEntry.h"
#include "p11/P11InitEntry.h"

namespace {

// Names the digest context for all the digest entries, the initialisation included, so they share
// one running digest per session.
P11DataEntry Digesting(const char* name, CK_SESSION_HANDLE h) {
    return {name, h, &P11OpContexts::digest, kP11OpDigest};
}

}  // namespace

// The session handle is checked only by its lookup.
constexpr P11Check kDigestInitChecks[] = {kP11Initialised, kP11Argument};

extern "C" KV_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    // A null mechanism gives CKR_MECHANISM_INVALID here, not the CKR_ARGUMENTS_BAD of
    // C_DecryptInit.
    const CK_RV early = P11RunChecks(kDigestInitChecks, P11OnSession(hSession, pMechanism),
                                     {P11Arg(pMechanism == nullptr, CKR_MECHANISM_INVALID)});
    // A digest has no key, so the key handle is passed as 0.
    return P11RunInitEntry(Digesting("C_DigestInit", hSession), early, pMechanism, 0, {});
}

// As for C_DigestInit, the list holds no session handle check, and the library's state comes
// before the arguments.
constexpr P11Check kDigestChecks[] = {kP11Initialised, kP11Argument};

extern "C" KV_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,
                                    CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                                    CK_ULONG_PTR pulDigestLen) {
    const CK_RV early = P11RunChecks(
        kDigestChecks, P11OnSession(hSession),
        {P11Arg(P11InputMissing(pData, ulDataLen) || pulDigestLen == nullptr, CKR_ARGUMENTS_BAD)});
    // The digest calls need only the context, so the session view stays unnamed. A null pDigest
    // asks for the length and is passed to P11OpEnds as such.
    return P11RunDataEntry(Digesting("C_Digest", hSession), early,
                           [&](P11SessionView&, P11OpContext* ctx, bool* ends) {
                               const P11Rc rv = P11OpDigest(ctx, P11Input(pData), ulDataLen,
                                                            pDigest, pulDigestLen);
                               *ends = P11OpEnds(kP11PhaseOneShot, rv, true, pDigest == nullptr);
                               return rv;
                           });
}

constexpr P11Check kDigestUpdateChecks[] = {kP11Initialised, kP11Argument};

extern "C" KV_EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                          CK_ULONG ulPartLen) {
    const CK_RV early =
        P11RunChecks(kDigestUpdateChecks, P11OnSession(hSession),
                     {P11Arg(P11InputMissing(pPart, ulPartLen), CKR_ARGUMENTS_BAD)});
    // This call has no output, so both the output flag and the length query flag are false; the
    // other data entries above pass true for the first.
    return P11RunDataEntry(Digesting("C_DigestUpdate", hSession), early,
                           [&](P11SessionView&, P11OpContext* ctx, bool* ends) {
                               const P11Rc rv = P11OpDigestUpdate(ctx, P11Input(pPart), ulPartLen);
                               *ends = P11OpEnds(kP11PhaseUpdate, rv, false, false);
                               return rv;
                           });
}

// The argument comes first, so a zero key gives CKR_KEY_HANDLE_INVALID even when the library is
// not initialised.
constexpr P11Check kDigestKeyChecks[] = {kP11Argument, kP11Initialised};

extern "C" KV_EXPORT CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
    const CK_RV early = P11RunChecks(kDigestKeyChecks, P11OnSession(hSession),
                                     {P11Arg(hKey == 0, CKR_KEY_HANDLE_INVALID)});
    return P11RunDataEntry(
        Digesting("C_DigestKey", hSession), early,
        [&](P11SessionView& view, P11OpContext* ctx, bool* ends) -> P11Rc {
            *ends = true;
            // ends is already true at this point, so a failed lookup or an unfit key ends the
            // digest. Only when the key's value reaches P11OpDigestUpdate does P11OpEnds decide
            // instead.
            P11ObjectRef key;
            const P11Rc found = P11ObjectLookup(view.Scope(), hKey, &key);
            // The lookup speaks of objects, but the caller passed a key, so an invalid object
            // handle is renamed to an invalid key handle. Other results pass unchanged.
            if (!found.IsOk())
                return found == P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID)
                           ? P11Rc::Ck(CKR_KEY_HANDLE_INVALID)
                           : found;
            const P11Attr* value = key->Find(CKA_VALUE);
            P11ObjectKind kind;
            // Only a secret key whose value can be found is digested. A public key, or a secret
            // key without CKA_VALUE, gives CKR_KEY_INDIGESTIBLE.
            if (key->GetClass(&kind) != CKR_OK || kind.cls != CKO_SECRET_KEY || value == nullptr)
                return P11Rc::Ck(CKR_KEY_INDIGESTIBLE);
            // The value's bytes join the running digest just as a part given to C_DigestUpdate
            // would, hence the same phase and flags.
            const P11Rc rv = P11OpDigestUpdate(ctx, value->Data(), value->Length());
            *ends = P11OpEnds(kP11PhaseUpdate, rv, false, false);
            return rv;
        });
}

// The argument is checked before the library's state, the reverse of C_Digest and C_DigestUpdate.
constexpr P11Check kDigestFinalChecks[] = {kP11Argument, kP11Initialised};

extern "C" KV_EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest,
                                         CK_ULONG_PTR pulDigestLen) {
    const CK_RV early = P11RunChecks(kDigestFinalChecks, P11OnSession(hSession),
                                     {P11Arg(pulDigestLen == nullptr, CKR_ARGUMENTS_BAD)});
    // Takes the result of the parts and keys digested so far. With a null pDigest only the length
    // is wanted, and P11OpEnds learns of it so that the digest can still be fetched.
    return P11RunDataEntry(Digesting("C_DigestFinal", hSession), early,
                           [&](P11SessionView&, P11OpContext* ctx, bool* ends) {
                               const P11Rc rv = P11OpDigestFinal(ctx, pDigest, pulDigestLen);
                               *ends = P11OpEnds(kP11PhaseFinal, rv, true, pDigest == nullptr);
                               return rv;
                           });
}
