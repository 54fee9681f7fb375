// Reaching objects by handle: lookup, destruction, size and search.

#include "P11AttrBlob.h"
#include "P11Object.h"
#include "P11ObjectState.h"

namespace {

// The session list holding session object `number`, or null.
P11SessionObjects* OwnerOf(const P11ObjectScope& scope, CK_ULONG number) {
    for (P11SessionObjects* s : scope.slotSessions) {
        if (s->Find(number) != nullptr) {
            return s;
        }
    }
    return nullptr;
}

CK_ULONG SessionObjectNumber(CK_OBJECT_HANDLE handle) {
    return handle & ~kP11SessionObjectFlag;
}

CK_RV LoadTokenObject(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle,
                      std::unique_ptr<P11AttrList>* object) {
    if (scope.token == nullptr) {
        return CKR_OBJECT_HANDLE_INVALID;
    }
    P11Bytes blob;
    const CK_RV rv = scope.token->ReadBlob(handle, &blob);
    if (rv != CKR_OK) {
        return rv;
    }
    if (blob.size() > P11TokenObjectStore::kMaxBlob) {
        return CKR_BUFFER_TOO_SMALL;  // beyond what a read takes, as for any other reader
    }
    return P11BlobRead(blob.data(), blob.size(), object);
}

}  // namespace

P11ObjectRef P11ObjectRef::Borrowed(P11AttrList* list) {
    P11ObjectRef ref;
    ref.list_ = list;
    return ref;
}

P11ObjectRef P11ObjectRef::Owned(std::unique_ptr<P11AttrList> list) {
    P11ObjectRef ref;
    ref.list_ = list.get();
    ref.owned_ = std::move(list);
    return ref;
}

CK_RV P11ObjectLookup(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle, P11ObjectRef* object) {
    if (P11IsSessionObjectHandle(handle)) {
        const P11SessionObjects* owner = OwnerOf(scope, SessionObjectNumber(handle));
        if (owner == nullptr) {
            return CKR_OBJECT_HANDLE_INVALID;
        }
        *object = P11ObjectRef::Borrowed(owner->Find(SessionObjectNumber(handle)));
        return CKR_OK;
    }
    std::unique_ptr<P11AttrList> list;
    const CK_RV rv = LoadTokenObject(scope, handle, &list);
    if (rv == CKR_OK) {
        *object = P11ObjectRef::Owned(std::move(list));
    }
    return rv;
}

CK_RV P11KeyLookup(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle, P11KeptObject* key) {
    if (P11IsSessionObjectHandle(handle)) {
        P11ObjectRef object;
        const CK_RV rv = P11ObjectLookup(scope, handle, &object);
        if (rv == CKR_OK) {
            // A session object stays in its session's list for the whole entry: owned by none.
            *key = P11KeptObject(P11KeptObject(), &*object);
        }
        return rv;
    }
    if (scope.kept != nullptr && (*key = scope.kept->Find(handle)) != nullptr) {
        return CKR_OK;
    }
    std::unique_ptr<P11AttrList> list;
    const CK_RV rv = LoadTokenObject(scope, handle, &list);
    if (rv != CKR_OK) {
        return rv;
    }
    *key = std::move(list);
    if (scope.kept != nullptr && P11IsKeptClass(**key)) {
        scope.kept->Keep(handle, *key);
    }
    return CKR_OK;
}

CK_RV P11ObjectDestroy(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle) {
    if (P11IsSessionObjectHandle(handle)) {
        P11SessionObjects* owner = OwnerOf(scope, SessionObjectNumber(handle));
        if (owner == nullptr) {
            return CKR_OBJECT_HANDLE_INVALID;
        }
        owner->Remove(SessionObjectNumber(handle));
        return CKR_OK;
    }
    P11ObjectRef object;
    CK_RV rv = P11ObjectLookup(scope, handle, &object);
    if (rv == CKR_OK) {
        rv = P11CheckWriteState(scope.state, true, object->IsPrivate());
    }
    return rv == CKR_OK ? scope.token->Delete(handle) : rv;
}

CK_RV P11ObjectSize(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle, CK_ULONG* size) {
    P11ObjectRef object;
    const CK_RV rv = P11ObjectLookup(scope, handle, &object);
    if (rv == CKR_OK) {
        *size = object->Size();
    }
    return rv;
}

CK_RV P11FindObjects(const P11ObjectScope& scope, const CK_ATTRIBUTE* tmpl, CK_ULONG count,
                     std::vector<CK_OBJECT_HANDLE>* found) {
    found->clear();
    const bool filter = tmpl != nullptr && count != 0;
    const bool seesPrivate = P11StateSeesPrivate(scope.state);
    auto wanted = [&](const P11AttrList& object) {
        return (seesPrivate || !object.IsPrivate()) && (!filter || object.Matches(tmpl, count));
    };
    for (const P11SessionObjects* s : scope.slotSessions) {
        for (const auto& e : s->Entries()) {
            if (wanted(*e.attrs)) {
                found->push_back(kP11SessionObjectFlag | e.number);
            }
        }
    }
    if (scope.token == nullptr) {
        return CKR_OK;
    }
    std::vector<CK_OBJECT_HANDLE> handles;
    const CK_RV rv = scope.token->Enumerate(&handles);
    if (rv != CKR_OK) {
        found->clear();
        return rv;
    }
    for (CK_OBJECT_HANDLE h : handles) {
        // An object that cannot be read is left out; the search goes on.
        std::unique_ptr<P11AttrList> object;
        if (LoadTokenObject(scope, h, &object) == CKR_OK && wanted(*object)) {
            found->push_back(h);
        }
    }
    return CKR_OK;
}
