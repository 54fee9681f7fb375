// Reaching objects by handle: lookup, destruction, size and search.

#include <algorithm>

#include "platform/base/KvResult.h"
#include "p11/object/P11AttrBlob.h"
#include "p11/object/P11Object.h"
#include "p11/object/P11ObjectState.h"

namespace {

// The session list holding session object `number`, or null.
P11SessionObjects* OwnerOf(const P11ObjectScope& scope, CK_ULONG number) {
    // The scan covers all sessions in the scope, so a handle made in one session also resolves
    // from another session of the slot.
    for (P11SessionObjects* s : scope.slotSessions) {
        if (s->Find(number) != nullptr) {
            return s;
        }
    }
    return nullptr;
}

// Removes the flag that marks session handles; P11FindObjects puts it back when it reports an
// object.
CK_ULONG SessionObjectNumber(CK_OBJECT_HANDLE handle) {
    return handle & ~kP11SessionObjectFlag;
}

// Needs a non-null scope.token, which callers check first. A storage failure is returned
// unchanged, so ListTokenObjects can recognise a login refusal by its exact code.
P11Rc ReadTokenObject(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle,
                      std::unique_ptr<P11AttrList>* object) {
    P11Bytes blob;
    const P11Rc rc = scope.token->ReadBlob(handle, &blob);
    if (!rc.IsOk()) {
        return rc;
    }
    if (blob.size() > P11TokenObjectStore::kMaxBlob) {
        // Beyond what a read takes, as for any other reader.
        return P11Rc::Ck(CKR_BUFFER_TOO_SMALL);
    }
    return P11Rc::Ck(P11BlobRead(blob.data(), blob.size(), object));
}

// The object the slot's listing keeps for a token handle, or null.
P11KeptObject ListedObject(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle) {
    const P11Listing* listing = scope.listing != nullptr ? scope.listing->Listed() : nullptr;
    if (listing == nullptr) {
        return nullptr;
    }
    const auto it = std::find_if(listing->begin(), listing->end(),
                                 [handle](const P11ListedObject& o) { return o.handle == handle; });
    // An entry may be listed without its object, so null means "not held here", not "no such
    // handle"; callers go on to the token.
    return it != listing->end() ? it->object : nullptr;
}

P11Rc LoadTokenObject(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle,
                      std::unique_ptr<P11AttrList>* object) {
    if (scope.token == nullptr) {
        return P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID);
    }
    // The listing's object is shared and const, while the caller gets a list it may change, as
    // P11SetAttributeValues does. Hence the deep copy.
    if (const P11KeptObject listed = ListedObject(scope, handle)) {
        *object = std::make_unique<P11AttrList>(*listed);
        return P11Rc::Ok();
    }
    return ReadTokenObject(scope, handle, object);
}

// The token's objects read afresh, each with the object read (null when it could not be), kept
// in the listing when the token allows (P11IsListedClass, a refusal for the login state).
P11Rc ListTokenObjects(const P11ObjectScope& scope, P11Listing* listing) {
    std::vector<CK_OBJECT_HANDLE> handles;
    const P11Rc rc = scope.token->Enumerate(&handles);
    // Only a failed enumeration ends the listing. A failed read of one object still adds its
    // handle, with a null object.
    if (!rc.IsOk()) {
        return rc;
    }
    listing->reserve(handles.size());
    for (CK_OBJECT_HANDLE h : handles) {
        P11ListedObject listed;
        listed.handle = h;
        std::unique_ptr<P11AttrList> object;
        const P11Rc read = ReadTokenObject(scope, h, &object);
        // A login refusal is remembered apart from other failures, so that P11FindObjects does not
        // retry this entry while it uses the kept listing.
        listed.refused = read == P11Rc::Layer(KV_ERR_SW_NOT_LOGGED_IN);
        if (read.IsOk()) {
            // Stored beside the object because P11FindObjects may drop the object later; the flag
            // still lets a public session skip the entry without reading it.
            listed.isPrivate = object->IsPrivate();
            listed.object = std::move(object);
        }
        listing->push_back(std::move(listed));
    }
    return P11Rc::Ok();
}

}  // namespace

// The owning pointer stays empty, so the reference frees nothing and must not outlive the object
// in its session's list.
P11ObjectRef P11ObjectRef::Borrowed(P11AttrList* list) {
    P11ObjectRef ref;
    ref.list_ = list;
    return ref;
}

P11ObjectRef P11ObjectRef::Owned(std::unique_ptr<P11AttrList> list) {
    P11ObjectRef ref;
    // The raw pointer is taken before the move, which leaves the parameter null.
    ref.list_ = list.get();
    ref.owned_ = std::move(list);
    return ref;
}

// The handle's flag alone chooses the route. Session objects come back as the live list, so
// changes through the reference take effect at once; token objects come back as a private copy
// that has to be written back.
P11Rc P11ObjectLookup(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle, P11ObjectRef* object) {
    if (P11IsSessionObjectHandle(handle)) {
        const P11SessionObjects* owner = OwnerOf(scope, SessionObjectNumber(handle));
        if (owner == nullptr) {
            return P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID);
        }
        *object = P11ObjectRef::Borrowed(owner->Find(SessionObjectNumber(handle)));
        return P11Rc::Ok();
    }
    std::unique_ptr<P11AttrList> list;
    const P11Rc rc = LoadTokenObject(scope, handle, &list);
    if (rc.IsOk()) {
        *object = P11ObjectRef::Owned(std::move(list));
    }
    return rc;
}

// Sources are tried from cheapest to dearest: the kept objects, the listing, then the token. Both
// caches hand out their shared object without a copy, which works because the key is const.
P11Rc P11KeyLookup(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle, P11KeptObject* key) {
    if (P11IsSessionObjectHandle(handle)) {
        // This reference may end with the block: it only borrows the list, so the pointer given
        // out stays valid until the session object is removed.
        P11ObjectRef object;
        const P11Rc rc = P11ObjectLookup(scope, handle, &object);
        if (rc.IsOk()) {
            // A session object stays in its session's list for the whole entry: owned by none.
            *key = P11KeptObject(P11KeptObject(), &*object);
        }
        return rc;
    }
    if (scope.kept != nullptr && (*key = scope.kept->Find(handle)) != nullptr) {
        return P11Rc::Ok();
    }
    if ((*key = ListedObject(scope, handle)) != nullptr) {
        return P11Rc::Ok();
    }
    std::unique_ptr<P11AttrList> list;
    const P11Rc rc = LoadTokenObject(scope, handle, &list);
    if (!rc.IsOk()) {
        return rc;
    }
    *key = std::move(list);
    // Only public and private keys read here are kept. An object answered by the listing has
    // already returned and is not added.
    if (scope.kept != nullptr && P11IsKeptClass(**key)) {
        scope.kept->Keep(handle, *key);
    }
    return P11Rc::Ok();
}

P11Rc P11ObjectDestroy(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle) {
    if (P11IsSessionObjectHandle(handle)) {
        P11SessionObjects* owner = OwnerOf(scope, SessionObjectNumber(handle));
        if (owner == nullptr) {
            return P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID);
        }
        owner->Remove(SessionObjectNumber(handle));
        return P11Rc::Ok();
    }
    // The object is read before deletion because the write check depends on whether it is private.
    // The lookup also fails when there is no token storage, so scope.token is not null further
    // down.
    P11ObjectRef object;
    P11Rc rc = P11ObjectLookup(scope, handle, &object);
    if (rc.IsOk()) {
        rc = P11Rc::Ck(P11CheckWriteState(scope.state, true, object->IsPrivate()));
    }
    if (!rc.IsOk()) {
        return rc;
    }
    // The listing is dropped before the delete, so even a delete that fails midway leaves no
    // outdated listing. The object read above is a copy and does not depend on it.
    P11TokenChanged(scope);
    return scope.token->Delete(handle);
}

P11Rc P11ObjectSize(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle, CK_ULONG* size) {
    P11ObjectRef object;
    const P11Rc rc = P11ObjectLookup(scope, handle, &object);
    if (rc.IsOk()) {
        *size = object->Size();
    }
    return rc;
}

P11Rc P11FindObjects(const P11ObjectScope& scope, const CK_ATTRIBUTE* tmpl, CK_ULONG count,
                     std::vector<CK_OBJECT_HANDLE>* found) {
    found->clear();
    // An absent or empty template matches every object the session may see.
    const bool filter = tmpl != nullptr && count != 0;
    const bool seesPrivate = P11StateSeesPrivate(scope.state);
    // Privacy is tested before the template, so a hidden object is never compared with the
    // caller's values.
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
        return P11Rc::Ok();
    }
    // The pointer refers to the listing's own storage, so the listing must not be changed or
    // forgotten until the loop below has ended.
    const P11Listing* kept = scope.listing != nullptr ? scope.listing->Listed() : nullptr;
    P11Listing fresh;
    if (kept == nullptr) {
        const P11Rc rc = ListTokenObjects(scope, &fresh);
        if (!rc.IsOk()) {
            // The session handles collected so far are dropped too, so a failed search gives no
            // partial result.
            found->clear();
            return rc;
        }
    }
    for (const P11ListedObject& listed : kept != nullptr ? *kept : fresh) {
        // What the listing does not keep is read again when the session may see it; an object
        // that cannot be read is left out, and the search goes on.
        P11KeptObject object = listed.object;
        std::unique_ptr<P11AttrList> read;
        // The second read is only for a kept listing; with a fresh one, each object was tried a
        // moment ago. Private entries are skipped for sessions that cannot see them, which saves a
        // read whose result would be discarded.
        if (object == nullptr && kept != nullptr && !listed.refused &&
            (seesPrivate || !listed.isPrivate) &&
            ReadTokenObject(scope, listed.handle, &read).IsOk()) {
            object = std::move(read);
        }
        if (object != nullptr && wanted(*object)) {
            found->push_back(listed.handle);
        }
    }
    if (kept == nullptr && scope.listing != nullptr) {
        // Objects are stripped only after matching, so this search could still use them. Their
        // handles and flags stay, and later searches read those objects from the token again.
        for (P11ListedObject& listed : fresh) {
            if (listed.object != nullptr && !P11IsListedClass(*listed.object)) {
                listed.object = nullptr;
            }
        }
        scope.listing->KeepListing(std::move(fresh));
    }
    return P11Rc::Ok();
}

// Drops the listing only; scope.kept is not touched here. Call it before the write, as the delete
// and update operations do.
void P11TokenChanged(const P11ObjectScope& scope) {
    if (scope.listing != nullptr) {
        scope.listing->Forget();
    }
}
