#pragma once
// Object operations behind C_CreateObject, C_CopyObject, C_DestroyObject, C_GetObjectSize,
// C_GetAttributeValue, C_SetAttributeValue and C_FindObjectsInit. The entry points take the
// locks and resolve the session, then hand the operations a P11ObjectScope: what a session
// sees of its slot.
//
// Session objects live in their session's P11SessionObjects; token objects are P11AttrBlob
// values in the slot's P11TokenObjectStore, read afresh for every use but those the slot's
// listing (P11TokenListing.h) or, for an operation's key lookup, its kept key objects
// (P11KeptObjects.h) answer while the token stays as it was read. The operations that reach
// the token return P11Rc: a storage failure keeps its family up to the entry point, which maps
// it; the rest return CK_RV. Allocation failures surface as std::bad_alloc.

#include <memory>
#include <vector>

#include "p11/object/P11AttrList.h"
#include "p11/object/P11KeptObjects.h"
#include "p11/object/P11SessionObjects.h"
#include "p11/object/P11TokenListing.h"
#include "p11/object/P11TokenObjectStore.h"

struct P11ObjectScope {
    CK_STATE state = CKS_RO_PUBLIC_SESSION;  // the calling session's state
    P11SessionObjects* session = nullptr;    // the calling session's objects
    // The object lists of every session of the slot, in session order, the caller's included.
    std::vector<P11SessionObjects*> slotSessions;
    P11TokenObjectStore* token = nullptr;  // the slot's token storage; null: none reachable
    // The slot's token key objects kept across entries, for the key lookups of operations;
    // null: nothing is kept.
    P11KeptObjects* kept = nullptr;
    // The slot's token objects as a search last read them; null: nothing is kept.
    P11TokenListing* listing = nullptr;
};

// An object as the operations see it: a session object's live list, or a token object's list
// read for this one use and freed with the reference.
class P11ObjectRef {
public:
    P11ObjectRef() = default;
    static P11ObjectRef Borrowed(P11AttrList* list);
    static P11ObjectRef Owned(std::unique_ptr<P11AttrList> list);
    P11AttrList* operator->() const { return list_; }
    P11AttrList& operator*() const { return *list_; }
    explicit operator bool() const { return list_ != nullptr; }

private:
    P11AttrList* list_ = nullptr;
    std::unique_ptr<P11AttrList> owned_;
};

// The object of a handle: session objects of any session of the slot
// (CKR_OBJECT_HANDLE_INVALID when unknown), token objects from the store.
P11Rc P11ObjectLookup(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle, P11ObjectRef* object);
// The key of an operation, read-only: as P11ObjectLookup, but a token key object comes from the
// scope's kept objects when they hold it, and one read from the token is kept there.
P11Rc P11KeyLookup(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle, P11KeptObject* key);

// A new object's list from the class defaults and a caller's template, checked in `mode`
// (unwrap templates are not checked); required attributes must come from the template itself.
CK_RV P11ObjectCreateSkeleton(const CK_ATTRIBUTE* tmpl, CK_ULONG count, P11Mode mode,
                              const P11ObjectKind& kind, std::unique_ptr<P11AttrList>* object);
// Places a new object in the calling session or on the token, as its CKA_TOKEN says, after the
// session-state checks; gives its handle. Takes the list in either case.
P11Rc P11ObjectStore(const P11ObjectScope& scope, std::unique_ptr<P11AttrList> object,
                     CK_OBJECT_CLASS cls, CK_OBJECT_HANDLE* handle);
// C_CreateObject.
P11Rc P11ObjectCreate(const P11ObjectScope& scope, const CK_ATTRIBUTE* tmpl, CK_ULONG count,
                      CK_OBJECT_HANDLE* handle);
// A copy of `source` with a caller's template applied (copy mode).
CK_RV P11ObjectCopy(const P11AttrList& source, const CK_ATTRIBUTE* tmpl, CK_ULONG count,
                    std::unique_ptr<P11AttrList>* copy, CK_OBJECT_CLASS* cls);
// C_CopyObject.
P11Rc P11ObjectCopyStore(const P11ObjectScope& scope, CK_OBJECT_HANDLE source,
                         const CK_ATTRIBUTE* tmpl, CK_ULONG count, CK_OBJECT_HANDLE* handle);
// C_DestroyObject.
P11Rc P11ObjectDestroy(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle);
// C_GetObjectSize.
P11Rc P11ObjectSize(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle, CK_ULONG* size);

// C_GetAttributeValue on an object: every entry is answered. A withheld attribute gets
// CK_UNAVAILABLE_INFORMATION and CKR_ATTRIBUTE_SENSITIVE, an absent one
// CK_UNAVAILABLE_INFORMATION and CKR_ATTRIBUTE_TYPE_INVALID, a short buffer
// CK_UNAVAILABLE_INFORMATION and CKR_BUFFER_TOO_SMALL; the rest are filled, and the result is
// the code of the last entry that failed.
CK_RV P11GetAttributeValues(const P11AttrList& object, CK_ATTRIBUTE* tmpl, CK_ULONG count);
// C_SetAttributeValue: checks in modify mode, changes the object under its handle and writes
// a token object back. A refusal leaves the object unchanged.
P11Rc P11SetAttributeValues(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle,
                            const CK_ATTRIBUTE* tmpl, CK_ULONG count);
// C_FindObjectsInit: the handles of matching objects, session objects of the slot first, then
// token objects in storage order. Private objects only for sessions with a logged-in user. The
// token objects come from the slot's listing when the token did not change since it was read,
// else from the token, and the listing is kept for the next search.
P11Rc P11FindObjects(const P11ObjectScope& scope, const CK_ATTRIBUTE* tmpl, CK_ULONG count,
                     std::vector<CK_OBJECT_HANDLE>* found);
// An operation of this entry writes to the token's objects: the slot's listing no longer holds.
void P11TokenChanged(const P11ObjectScope& scope);
