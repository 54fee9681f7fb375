// New objects: from a template (create, and the skeletons of key generation and unwrapping),
// as copies, and their placement in the session or on the token.

#include "p11/object/P11AttrBlob.h"
#include "p11/object/P11Class.h"
#include "p11/object/P11Object.h"
#include "p11/object/P11ObjectState.h"

// Keeps the defaults for the kind and mode in one list and the caller's attributes in another, and
// joins them only at the end. *object is set only on success, so after an error the caller still
// holds what it had.
CK_RV P11ObjectCreateSkeleton(const CK_ATTRIBUTE* tmpl, CK_ULONG count, P11Mode mode,
                              const P11ObjectKind& kind, std::unique_ptr<P11AttrList>* object) {
    auto made = std::make_unique<P11AttrList>();
    CK_RV rv = P11ClassSetDefaults(made.get(), kind, mode);
    if (rv != CKR_OK) {
        return rv;
    }
    P11AttrList given;
    rv = given.AddTemplate(tmpl, count);
    // An unwrap template skips this validation, but the check for required attributes below still
    // applies to it.
    if (rv == CKR_OK && mode != kP11ModeUnwrap) {
        rv = P11ClassValidate(&given, kind, mode);
    }
    if (rv == CKR_OK) {
        // Looks at the given attributes alone, before the merge, so a default cannot stand in for
        // an attribute that the caller had to supply.
        rv = P11ClassCheckRequired(given, kind, mode);
    }
    if (rv != CKR_OK) {
        return rv;
    }
    made->Merge(std::move(given));
    *object = std::move(made);
    return CKR_OK;
}

// Takes over the object and places it by its own token attribute: in the session's list, or as a
// blob in the token store.
P11Rc P11ObjectStore(const P11ObjectScope& scope, std::unique_ptr<P11AttrList> object,
                     CK_OBJECT_CLASS cls, CK_OBJECT_HANDLE* handle) {
    const bool onToken = object->IsToken();
    const CK_RV rv = P11CheckWriteState(scope.state, onToken, object->IsPrivate());
    if (rv != CKR_OK) {
        return P11Rc::Ck(rv);
    }
    if (!onToken) {
        CK_ULONG number = 0;
        // The number must be free in all sessions of the slot, although only this session's list
        // receives the object. Number 5, for example, becomes handle 0x80000005.
        const CK_RV numbered = P11NextObjectNumber(scope.slotSessions, &number);
        if (numbered != CKR_OK) {
            return P11Rc::Ck(numbered);
        }
        scope.session->Insert(number, std::move(object));
        *handle = kP11SessionObjectFlag | number;
        return P11Rc::Ok();
    }
    // Tested after the write state, so a read-only session gets CKR_SESSION_READ_ONLY for a token
    // object even when there is no store.
    if (scope.token == nullptr) {
        return P11Rc::Ck(CKR_TOKEN_NOT_PRESENT);
    }
    P11Bytes blob;
    const CK_RV written = P11BlobWrite(*object, &blob);
    if (written != CKR_OK) {
        return P11Rc::Ck(written);
    }
    // Runs before the write, so the change has been announced even when Create then fails.
    P11TokenChanged(scope);
    return scope.token->Create(cls, blob.data(), blob.size(), handle);
}

P11Rc P11ObjectCreate(const P11ObjectScope& scope, const CK_ATTRIBUTE* tmpl, CK_ULONG count,
                      CK_OBJECT_HANDLE* handle) {
    P11ObjectKind kind;
    // A null template is refused as incomplete whatever the count says, before anything reads from
    // it.
    CK_RV rv = tmpl == nullptr ? CKR_TEMPLATE_INCOMPLETE : P11ClassFromTemplate(tmpl, count, &kind);
    if (rv != CKR_OK) {
        return P11Rc::Ck(rv);
    }
    std::unique_ptr<P11AttrList> object;
    rv = P11ObjectCreateSkeleton(tmpl, count, kP11ModeCreate, kind, &object);
    if (rv != CKR_OK) {
        return P11Rc::Ck(rv);
    }
    // Tested on the finished object, so the privacy value counts whether it came from the template
    // or from the defaults. Nothing has been stored yet at this point.
    if (kind.cls == CKO_PRIVATE_KEY && !object->IsPrivate()) {
        return P11Rc::Ck(CKR_TEMPLATE_INCONSISTENT);
    }
    return P11ObjectStore(scope, std::move(object), kind.cls, handle);
}

CK_RV P11ObjectCopy(const P11AttrList& source, const CK_ATTRIBUTE* tmpl, CK_ULONG count,
                    std::unique_ptr<P11AttrList>* copy, CK_OBJECT_CLASS* cls) {
    auto made = std::make_unique<P11AttrList>();
    made->CopyFrom(source);
    P11AttrList given;
    CK_RV rv = given.AddTemplate(tmpl, count);
    if (rv != CKR_OK) {
        return rv;
    }
    // Values the copy already has need no checking.
    given.DropEqual(*made);
    // The kind is read before the merge, so the source's class, not the template, picks the rules
    // that the changes are validated against.
    P11ObjectKind kind;
    if (made->GetClass(&kind) != CKR_OK) {
        return CKR_TEMPLATE_INCONSISTENT;
    }
    rv = P11ClassValidate(&given, kind, kP11ModeCopy);
    if (rv != CKR_OK) {
        return rv;
    }
    made->Merge(std::move(given));
    // Here the merged object is checked, not the template as in P11ObjectCreateSkeleton, because a
    // copy template names only what is to differ from the source.
    rv = P11ClassCheckRequired(*made, kind, kP11ModeCopy);
    if (rv != CKR_OK) {
        return rv;
    }
    *copy = std::move(made);
    *cls = kind.cls;
    return CKR_OK;
}

P11Rc P11ObjectCopyStore(const P11ObjectScope& scope, CK_OBJECT_HANDLE source,
                         const CK_ATTRIBUTE* tmpl, CK_ULONG count, CK_OBJECT_HANDLE* handle) {
    P11ObjectRef original;
    const P11Rc rc = P11ObjectLookup(scope, source, &original);
    if (!rc.IsOk()) {
        return rc;
    }
    std::unique_ptr<P11AttrList> copy;
    CK_OBJECT_CLASS cls = 0;
    const CK_RV rv = P11ObjectCopy(*original, tmpl, count, &copy, &cls);
    if (rv != CKR_OK) {
        return P11Rc::Ck(rv);
    }
    // Placement follows the copy's attributes after the merge, not the place where the source is
    // kept.
    return P11ObjectStore(scope, std::move(copy), cls, handle);
}
