// The object entries and the object search.

#include <cstring>

#include "p11/P11EntryChecks.h"
#include "p11/core/P11SessionView.h"

namespace {

// A private key is created private: PKCS#11 leaves CKA_PRIVATE to the token's default, and a
// private key readable without login would defeat the PIN.
CK_RV CheckPrivateKeyTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    // Attributes may come in either order, so both facts are collected over the whole template and
    // judged after the loop.
    bool privateKey = false;
    bool markedPrivate = false;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& a = tmpl[i];
        // An attribute without a value cannot be read, so it leaves both flags as they are.
        if (a.pValue == nullptr)
            continue;
        // The length is compared before the cast, so the read stays inside the caller's value. A
        // CKA_CLASS of another size is passed over and does not count as a private key.
        if (a.type == CKA_CLASS && a.ulValueLen == sizeof(CK_OBJECT_CLASS))
            privateKey = *static_cast<const CK_OBJECT_CLASS*>(a.pValue) == CKO_PRIVATE_KEY;
        // Only the exact value CK_TRUE counts, and with duplicates the last well-formed one wins:
        // CKA_PRIVATE true followed by CKA_PRIVATE false leaves markedPrivate false.
        if (a.type == CKA_PRIVATE && a.ulValueLen == sizeof(CK_BBOOL))
            markedPrivate = *static_cast<const CK_BBOOL*>(a.pValue) == CK_TRUE;
    }
    // The && binds before the ?:, so the error needs both halves. A CKO_PRIVATE_KEY template
    // without CKA_PRIVATE gives CKR_TEMPLATE_INCONSISTENT; a public key without it gives CKR_OK.
    return privateKey && !markedPrivate ? CKR_TEMPLATE_INCONSISTENT : CKR_OK;
}

// A value to match that has a length but no bytes.
CK_RV CheckSearchTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    // A null template skips the loop and passes; the argument condition before this one has
    // already refused null with a non-zero count.
    for (CK_ULONG i = 0; tmpl != nullptr && i < count; ++i) {
        // Null with length 0 is a legal empty value and passes, while null with length 5 is
        // refused before the search could read those 5 bytes.
        if (tmpl[i].pValue == nullptr && tmpl[i].ulValueLen != 0)
            return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return CKR_OK;
}

}  // namespace

constexpr P11Check kCreateObjectChecks[] = {kP11Initialised, kP11Argument, kP11LockDevice,
                                            kP11Session};

// A zero session handle counts as a bad argument here, so it yields CKR_ARGUMENTS_BAD before the
// session is looked up.
extern "C" KV_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                          CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phObject) {
    return P11RunEntry(
        "C_CreateObject", kCreateObjectChecks, P11OnSession(hSession),
        {P11Arg(hSession == 0 || pTemplate == nullptr || ulCount == 0 || phObject == nullptr,
                CKR_ARGUMENTS_BAD)},
        [&](P11EntryOpening& open) {
            // This test sits in the body rather than in the check table, so session errors are
            // reported ahead of a template error. It must stay before P11ObjectCreate, so that a
            // refused template leaves no object behind.
            const CK_RV rv = CheckPrivateKeyTemplate(pTemplate, ulCount);
            if (rv != CKR_OK)
                return P11Rc::Ck(rv);
            P11SessionView view(open.Session());
            return P11ObjectCreate(view.Scope(), pTemplate, ulCount, phObject);
        });
}

constexpr P11Check kCopyObjectChecks[] = {kP11Initialised, kP11Argument, kP11LockDevice,
                                          kP11Session};

extern "C" KV_EXPORT CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                        CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                        CK_OBJECT_HANDLE_PTR phNewObject) {
    // An empty template copies the object as it is.
    return P11RunEntry("C_CopyObject", kCopyObjectChecks, P11OnSession(hSession),
                       {P11Arg(hSession == 0 || hObject == 0 ||
                                   (pTemplate == nullptr && ulCount != 0) || phNewObject == nullptr,
                               CKR_ARGUMENTS_BAD)},
                       [&](P11EntryOpening& open) {
                           P11SessionView view(open.Session());
                           return P11ObjectCopyStore(view.Scope(), hObject, pTemplate, ulCount,
                                                     phNewObject);
                       });
}

// Here the argument check comes first, unlike in C_CreateObject: a zero handle gives
// CKR_ARGUMENTS_BAD even when the library is not initialised.
constexpr P11Check kDestroyObjectChecks[] = {kP11Argument, kP11Initialised, kP11LockDevice,
                                             kP11Session};

extern "C" KV_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    return P11RunEntry("C_DestroyObject", kDestroyObjectChecks, P11OnSession(hSession),
                       {P11Arg(hSession == 0 || hObject == 0, CKR_ARGUMENTS_BAD)},
                       [&](P11EntryOpening& open) {
                           P11SessionView view(open.Session());
                           return P11ObjectDestroy(view.Scope(), hObject);
                       });
}

constexpr P11Check kGetObjectSizeChecks[] = {kP11Argument, kP11Initialised, kP11LockDevice,
                                             kP11Session};

// The size is written by P11ObjectSize through pulSize, which is why a null pointer is refused
// before the lock is taken.
extern "C" KV_EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                           CK_ULONG_PTR pulSize) {
    return P11RunEntry(
        "C_GetObjectSize", kGetObjectSizeChecks, P11OnSession(hSession),
        {P11Arg(hSession == 0 || hObject == 0 || pulSize == nullptr, CKR_ARGUMENTS_BAD)},
        [&](P11EntryOpening& open) {
            P11SessionView view(open.Session());
            return P11ObjectSize(view.Scope(), hObject, pulSize);
        });
}

// Two argument checks are needed because a zero object handle has its own code,
// CKR_OBJECT_HANDLE_INVALID, and takes precedence over a missing template. The session handle has
// a check of its own, so the conditions below leave it out.
constexpr P11Check kGetAttributeValueChecks[] = {kP11Initialised, kP11SessionHandle, kP11Argument,
                                                 kP11Argument,    kP11LockDevice,    kP11Session};

extern "C" KV_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                               CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return P11RunEntry("C_GetAttributeValue", kGetAttributeValueChecks, P11OnSession(hSession),
                       {P11Arg(hObject == 0, CKR_OBJECT_HANDLE_INVALID),
                        P11Arg(pTemplate == nullptr || ulCount == 0, CKR_ARGUMENTS_BAD)},
                       [&](P11EntryOpening& open) {
                           P11SessionView view(open.Session());
                           P11ObjectRef object;
                           // The attribute reader works on an object, not on a handle, so the
                           // handle is resolved first and a failed lookup returns before the
                           // reference is used.
                           const P11Rc rc = P11ObjectLookup(view.Scope(), hObject, &object);
                           if (!rc.IsOk())
                               return rc;
                           return P11Rc::Ck(P11GetAttributeValues(*object, pTemplate, ulCount));
                       });
}

constexpr P11Check kSetAttributeValueChecks[] = {kP11Initialised, kP11Argument, kP11LockDevice,
                                                 kP11Session};

// In contrast to C_GetAttributeValue, a zero object handle shares CKR_ARGUMENTS_BAD with the other
// arguments, and the handle goes unresolved to P11SetAttributeValues.
extern "C" KV_EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                               CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return P11RunEntry(
        "C_SetAttributeValue", kSetAttributeValueChecks, P11OnSession(hSession),
        {P11Arg(hSession == 0 || hObject == 0 || pTemplate == nullptr || ulCount == 0,
                CKR_ARGUMENTS_BAD)},
        [&](P11EntryOpening& open) {
            P11SessionView view(open.Session());
            return P11SetAttributeValues(view.Scope(), hObject, pTemplate, ulCount);
        });
}

// A zero handle is a bad argument here, and comes before the library's state.
constexpr P11Check kFindObjectsInitChecks[] = {kP11Argument,  kP11Initialised, kP11Argument,
                                               kP11Argument,  kP11LockDevice,  kP11Session,
                                               kP11NotFinding};

// Runs the whole search at once and stores the handles in the session; C_FindObjects then only
// hands them out. The third condition is a lambda, so the template's elements are read only when
// its turn comes. kP11NotFinding is last because it needs the opened session, and it keeps a
// running search from being replaced.
extern "C" KV_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                             CK_ULONG ulCount) {
    return P11RunEntry("C_FindObjectsInit", kFindObjectsInitChecks, P11OnSession(hSession),
                       {P11Arg(hSession == 0, CKR_ARGUMENTS_BAD),
                        P11Arg(pTemplate == nullptr && ulCount != 0, CKR_ARGUMENTS_BAD),
                        [&] { return CheckSearchTemplate(pTemplate, ulCount); }},
                       [&](P11EntryOpening& open) {
                           // An empty template matches every object.
                           static const CK_ATTRIBUTE kNone{};
                           P11Session* s = open.Session();
                           P11SessionView view(s);
                           // The handles are gathered in a local vector, so a failed search leaves
                           // the session's find state untouched.
                           std::vector<CK_OBJECT_HANDLE> found;
                           const P11Rc rc = P11FindObjects(
                               view.Scope(), pTemplate != nullptr ? pTemplate : &kNone, ulCount,
                               &found);
                           if (rc.IsOk()) {
                               // The three fields change together: new handles with an old
                               // position would make C_FindObjects start in the middle or report
                               // an early end.
                               s->find.handles = std::move(found);
                               s->find.position = 0;
                               s->find.active = true;
                           }
                           return rc;
                       });
}

constexpr P11Check kFindObjectsChecks[] = {kP11Argument, kP11Initialised, kP11LockDevice,
                                           kP11Session, kP11Finding};

// Pages through the handles stored by C_FindObjectsInit without searching again. With 5 handles
// and ulMaxObjectCount 2, successive calls return 2, 2, 1 and then 0; the count of 0 with CKR_OK
// tells the caller that the search is exhausted.
extern "C" KV_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                                         CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
    return P11RunEntry(
        "C_FindObjects", kFindObjectsChecks, P11OnSession(hSession),
        {P11Arg(phObject == nullptr || pulObjectCount == nullptr || hSession == 0,
                CKR_ARGUMENTS_BAD)},
        [&](P11EntryOpening& open) {
            P11Session* s = open.Session();
            const auto& handles = s->find.handles;
            // Both values are unsigned, so the comparison guards the subtraction: a position
            // beyond the end would otherwise wrap to a huge count.
            const size_t left =
                s->find.position < handles.size() ? handles.size() - s->find.position : 0;
            // The smaller of the two bounds the copy, so it overruns neither the stored handles
            // nor the caller's array.
            const size_t n = left < ulMaxObjectCount ? left : ulMaxObjectCount;
            // An empty vector may return a null data(), which memcpy must not be given even for
            // zero bytes.
            if (n > 0)
                memcpy(phObject, handles.data() + s->find.position, n * sizeof(CK_OBJECT_HANDLE));
            // Since n is at most the number left, the position stops at the end of the handles and
            // later calls yield 0.
            s->find.position += n;
            *pulObjectCount = n;
            return CKR_OK;
        });
}

// The session check is last, so the body below has an open session whose find state it can clear.
// kP11Finding is not in the table, so the call does not depend on a search being active.
constexpr P11Check kFindObjectsFinalChecks[] = {kP11Argument, kP11Initialised, kP11LockDevice,
                                                kP11Session};

extern "C" KV_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    return P11RunEntry("C_FindObjectsFinal", kFindObjectsFinalChecks, P11OnSession(hSession),
                       {P11Arg(hSession == 0, CKR_ARGUMENTS_BAD)}, [](P11EntryOpening& open) {
                           open.Session()->find.Clear();
                           return CKR_OK;
                       });
}
