/*
 * Creates, reads, updates, deletes and lists the objects on a slot's token. Data objects and
 * secret keys live in store entries, certificates and key pairs in containers or files beside
 * them, and mapped files in their own files. Create derives the application and kind from the
 * attributes, while Read, Update and Delete begin in Locate, which turns the caller's handle into
 * the object's present one and decodes it. An entry that changes size or privacy gets a new
 * handle; an alias in P11FileCache keeps the caller's handle working, and Enumerate applies that
 * mapping backwards.
 */
#include "p11/token/P11TokenStore.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/base/KvResult.h"
#include "p11/token/P11BlobStrip.h"
#include "p11/token/P11FileCache.h"
#include "p11/token/P11PrivImport.h"
#include "p11/token/P11TokContainer.h"
#include "p11/token/P11TokContent.h"
#include "p11/token/P11TokEdition.h"
#include "p11/token/P11TokEntry.h"
#include "p11/token/P11TokFiles.h"
#include "p11/token/P11TokHandles.h"
#include "p11/token/P11TokenObjects.h"
#include "base/KvHooks.h"
#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/store/SlotStore.h"

namespace {

// SlotCntDelete flags: the key spec's side with what to clear on it.
constexpr uint32_t kDeleteCert = 0x10;
constexpr uint32_t kDeletePublic = 0x1000;
constexpr uint32_t kDeletePrivate = 0x2000;
// Bit 16 of a data object's handle marks a private entry.
constexpr uint32_t kPrivateEntryBit = 0x10000;
// The card's status word 6A82, file not found, in the slot layer's card error range.
constexpr uint32_t kFileNotFound = KV_ERR_CARD_BASE | 0x6A82;

// An entry, container, key or file that the token does not have (never, or no longer: this or
// another process destroyed it): the application's handle names nothing.
P11Rc Live(P11Rc rc) {
    // Every other result, success included, passes through unchanged, so unrelated token errors
    // are not mistaken for a stale handle.
    return rc == P11Rc::Layer(kFileNotFound) || rc == P11Rc::Layer(KV_ERR_TOK_NOT_FOUND) ||
                   rc == P11Rc::Layer(KV_ERR_NOT_FOUND) || rc == P11Rc::Ck(CKR_KEY_HANDLE_INVALID)
               ? P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID)
               : rc;
}

// This is a range test: a new kind numbered below kP11KindSecret passes here and then needs its
// own case in the switches of ReadBlob, Update and Delete.
bool KnownKind(uint32_t kind) {
    return kind <= kP11KindSecret || kind == kP11KindFile;
}

// The object-store kind of an entry: private data objects are kept apart from public ones, and
// secret keys are always private entries, so that their values need the user's PIN on the token.
uint32_t EntryKind(uint32_t kind, const uint8_t* blob, size_t length) {
    const bool isPrivate = kind == kP11KindSecret || P11BlobFlag(blob, length, CKA_PRIVATE);
    return isPrivate ? (KV_SLOT_OBJ_PRIVATE | kind) : kind;
}

P11Rc ReadEntry(uint32_t app, uint32_t entry, P11Bytes* out) {
    return P11ReadSized(
        [&](uint8_t* buffer, uint32_t* length) {
            return P11Rc::Slot(SlotCall_ObjectRead(app, entry, buffer, length));
        },
        out);
}

// A container without any certificate or key left, present or stored, is removed.
P11Rc DropEmptyContainer(uint32_t container) {
    // Reads the container afresh, because callers have just changed it and any info they hold is
    // out of date. Both key specs must be empty before the container goes.
    SlotCntInfo info;
    const P11Rc rc = P11CntRead(container, &info);
    if (!rc.IsOk()) {
        return rc;
    }
    if (!P11CntSpecEmpty(info, KV_SLOT_KEY_EXCHANGE) ||
        !P11CntSpecEmpty(info, KV_SLOT_KEY_SIGNING)) {
        return P11Rc::Ok();
    }
    return P11Rc::Slot(SlotCall_CntDelete(container, KV_SLOT_CNT_DELETE_ALL));
}

// The result is combined with the key spec, so a public key on spec 2 gives 0x1002 and the other
// side is left alone. Anything but a certificate or public key counts as private; Delete sends
// only container kinds here.
uint32_t DeleteFlag(uint32_t kind) {
    return kind == kP11KindCert     ? kDeleteCert
           : kind == kP11KindPublic ? kDeletePublic
                                    : kDeletePrivate;
}

}  // namespace

// Works out the application first and then the storage kind, which depends on it. The kind decides
// the place: a store entry, a container chosen by the edition's hook, or a mapped file.
P11Rc P11TokenStore::Create(CK_OBJECT_CLASS cls, const uint8_t* blob, size_t length,
                            CK_OBJECT_HANDLE* handle) {
    // An object larger than a read takes could be stored but never used again.
    if (length > kMaxBlob) {
        return P11Rc::Ck(CKR_DEVICE_MEMORY);
    }
    uint32_t app = 0;
    uint32_t kind = 0;
    P11Rc rc = P11TokenType(slotId_, &tokenType_);
    if (rc.IsOk()) {
        rc = P11TokObjectApp(slotId_, blob, length, &app);
    }
    if (rc.IsOk()) {
        rc = P11TokStorageKind(slotId_, app, blob, length, cls, &kind);
    }
    if (!rc.IsOk()) {
        return rc;
    }
    switch (kind) {
        case kP11KindData:
        case kP11KindSecret:
            return CreateEntry(app, kind, blob, length, handle);
        case kP11KindCert:
        case kP11KindPublic:
        case kP11KindPrivate: {
            const auto hook = KvP11Hooks.slots.findObjectContainer;
            if (hook == nullptr) {
                return P11Rc::Layer(KV_ERR_NO_HOOK);
            }
            // Taken before the hook runs, because the hook may make a container and afterwards a
            // new one could not be told from one that was already there.
            std::vector<uint32_t> before;
            if (!(rc = P11CntList(app, &before)).IsOk()) {
                return rc;
            }
            uint32_t container = 0;
            uint32_t keySpec = 0;
            rc = P11Rc::Layer(hook(slotId_, app, kind, blob, static_cast<uint32_t>(length),
                                   &container, &keySpec));
            if (!rc.IsOk()) {
                return rc;
            }
            // If this fails, its result is what the caller gets; the outcome of the clean-up below
            // is dropped so that it cannot hide the cause.
            const P11Rc made = CreateInContainer(kind, container, keySpec, blob, length, handle);
            // A container made for this object goes again when the object could not be stored.
            if (!made.IsOk() &&
                std::find(before.begin(), before.end(), container) == before.end()) {
                (void)DropEmptyContainer(container);
            }
            return made;
        }
        case kP11KindFile:
            return P11TokFileCreate(slotId_, app, blob, length, handle);
        default:
            return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
}

// Reserves an entry of the exact size and then fills it. The size is fixed at this point, which is
// why UpdateEntry makes a new entry when the length changes.
P11Rc P11TokenStore::CreateEntry(uint32_t app, uint32_t kind, const uint8_t* blob, size_t length,
                                 CK_OBJECT_HANDLE* handle) {
    uint32_t entry = 0;
    const uint32_t size = static_cast<uint32_t>(length);
    P11Rc rc = P11Rc::Slot(SlotCall_ObjectCreate(app, EntryKind(kind, blob, length), size, &entry));
    if (!rc.IsOk()) {
        return rc;
    }
    if (!(rc = P11Rc::Slot(SlotCall_ObjectWrite(app, entry, blob, size))).IsOk()) {
        // An entry without its attributes would read back as a broken object.
        (void)SlotCall_ObjectDelete(app, entry);
        return rc;
    }
    *handle = P11TokEntryHandle(tokenType_, kind, entry);
    return P11Rc::Ok();
}

P11Rc P11TokenStore::CreateInContainer(uint32_t kind, uint32_t container, uint32_t keySpec,
                                       const uint8_t* blob, size_t length,
                                       CK_OBJECT_HANDLE* handle) {
    // Create has already read the token type; 0 means it is not known yet. The handle built at the
    // end needs it.
    P11Rc rc = tokenType_ != 0 ? P11Rc::Ok() : P11TokenType(slotId_, &tokenType_);
    if (!rc.IsOk()) {
        return rc;
    }
    // Key spec 0 means the certificate goes to files beside the container, so there is no key side
    // whose state could be checked.
    if (kind == kP11KindCert && keySpec == 0) {
        rc = P11TokCertFilesWrite(container, blob, length, false);
    } else {
        SlotCntInfo info;
        if (!(rc = P11CntRead(container, &info)).IsOk()) {
            return rc;
        }
        // Tells whether the object itself is present, its attribute entry is stored, or both. A
        // public key that is present without attributes may still receive them; a private key or
        // certificate in the same state is refused.
        const uint32_t state = P11CntObjState(info, keySpec, kind);
        // A key spec holds one of each; a public key entry may describe a key already there.
        const bool taken =
            kind == kP11KindPublic ? state == (kP11CntPresent | kP11CntStored) : state != 0;
        if (taken) {
            return P11Rc::Ck(CKR_FUNCTION_FAILED);
        }
        rc = kind == kP11KindCert     ? P11TokCertWrite(container, keySpec, blob, length, false)
             : kind == kP11KindPublic ? P11TokPubWrite(container, keySpec, blob, length)
                                      : P11TokPrivWrite(slotId_, container, keySpec, blob, length);
    }
    // The handle is made from the container and key spec, not from anything the write returned, so
    // it is built only after the write succeeded.
    return !rc.IsOk() ? rc : P11TokKeyPairHandle(tokenType_, keySpec, container, kind, handle);
}

// Gives the present handle in *current and the decoded application, id and kind in ref->obj. The
// container and key spec are filled in only for certificates and keys, so callers must look at the
// kind before using them.
P11Rc P11TokenStore::Locate(CK_OBJECT_HANDLE handle, CK_OBJECT_HANDLE* current, P11TokKeyRef* ref) {
    P11Rc rc = P11TokenType(slotId_, &tokenType_);
    if (!rc.IsOk()) {
        return rc;
    }
    *current = P11FileCache::Instance().Resolve(slotId_, handle);
    rc = P11TokHandleDecode(slotId_, tokenType_, *current, &ref->obj);
    // A handle that cannot be one of the token's objects names none.
    if (rc == P11Rc::Ck(CKR_FUNCTION_FAILED) || rc == P11Rc::Layer(KV_ERR_SLOT_BAD_ARG) ||
        (rc.IsOk() && !KnownKind(ref->obj.kind))) {
        return P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID);
    }
    // Relies on certificate, public key and private key being neighbours in the numbering of
    // kinds.
    if (rc.IsOk() && ref->obj.kind >= kP11KindCert && ref->obj.kind <= kP11KindPrivate) {
        rc = P11TokHandleContainer(slotId_, tokenType_, *current, ref);
    }
    return Live(rc);
}

// Mapped files are read by the resolved handle; the other kinds use the parts that Locate decoded.
// Each read goes through Live, because the object can disappear between Locate and the read.
P11Rc P11TokenStore::ReadBlob(CK_OBJECT_HANDLE handle, P11Bytes* blob) {
    CK_OBJECT_HANDLE current = 0;
    P11TokKeyRef ref;
    if (const P11Rc rc = Locate(handle, &current, &ref); !rc.IsOk()) {
        return rc;
    }
    switch (ref.obj.kind) {
        case kP11KindData:
        case kP11KindSecret:
            return Live(ReadEntry(ref.obj.app, ref.obj.id, blob));
        case kP11KindCert:
            // A key spec of 0 leads to the certificate files, matching the choice made in
            // CreateInContainer.
            return Live(ref.keySpec != 0 ? P11TokCertRead(slotId_, ref.container, ref.keySpec, blob)
                                         : P11TokCertFilesRead(ref.container, blob));
        case kP11KindPublic:
            return Live(P11TokPubRead(slotId_, ref.container, ref.keySpec, blob));
        case kP11KindPrivate:
            return Live(P11TokPrivRead(slotId_, ref.container, ref.keySpec, blob));
        case kP11KindFile:
            return Live(P11TokFileRead(slotId_, current, blob));
        default:
            return P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID);
    }
}

// The whole blob is fetched from the token before anything is copied out, whatever buffer the
// caller brings.
P11Rc P11TokenStore::Read(CK_OBJECT_HANDLE handle, uint8_t* buffer, CK_ULONG* length) {
    P11Bytes blob;
    const P11Rc rc = ReadBlob(handle, &blob);
    return !rc.IsOk() ? rc : P11Rc::Ck(P11BlobCopyOut(buffer, length, blob.data(), blob.size()));
}

// Rewrites an entry in place when it can and otherwise replaces it. A public entry of 100 bytes
// stays where it is for another 100 public bytes; 120 bytes, or CKA_PRIVATE turned on, leads to a
// new entry. During a replacement both entries exist, so the token needs room for both.
P11Rc P11TokenStore::UpdateEntry(CK_OBJECT_HANDLE handle, const P11TokObjRef& entry,
                                 const uint8_t* blob, size_t length) {
    uint32_t oldSize = 0;
    P11Rc rc = P11Rc::Slot(SlotCall_ObjectRead(entry.app, entry.id, nullptr, &oldSize));
    if (!rc.IsOk()) {
        return rc;
    }
    const uint32_t size = static_cast<uint32_t>(length);
    const bool wasPrivate = (entry.id & kPrivateEntryBit) != 0;
    // EntryKind differs from the bare kind only by the private bit, so a difference means that the
    // new attributes ask for a private entry.
    const bool isPrivate = EntryKind(entry.kind, blob, length) != entry.kind;
    if (oldSize == size && wasPrivate == isPrivate) {
        // Same size and rights: the entry is rewritten where it is and keeps its id everywhere.
        return P11Rc::Slot(SlotCall_ObjectWrite(entry.app, entry.id, blob, size));
    }
    // The new entry is complete before the old one goes, so a failure loses nothing.
    CK_OBJECT_HANDLE made = 0;
    // Decoded from the new handle to get the entry id, which is needed to remove the new entry
    // again if the old one cannot be deleted.
    P11TokObjRef madeRef;
    rc = CreateEntry(entry.app, entry.kind, blob, length, &made);
    if (rc.IsOk()) {
        rc = P11TokHandleDecode(slotId_, tokenType_, made, &madeRef);
    }
    if (!rc.IsOk()) {
        return rc;
    }
    if (!(rc = P11Rc::Slot(SlotCall_ObjectDelete(entry.app, entry.id))).IsOk()) {
        (void)SlotCall_ObjectDelete(entry.app, madeRef.id);
        return rc;
    }
    // The alias is set for the caller's handle, not the resolved one, so after a second
    // replacement the same handle leads to the newest entry.
    return P11FileCache::Instance().SetAlias(slotId_, handle, made);
}

P11Rc P11TokenStore::Update(CK_OBJECT_HANDLE handle, const uint8_t* blob, size_t length) {
    if (handle == 0) {
        return P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID);
    }
    // The same limit as in Create, so that an update cannot grow an object beyond what a read
    // takes.
    if (length > kMaxBlob) {
        return P11Rc::Ck(CKR_DEVICE_MEMORY);
    }
    CK_OBJECT_HANDLE current = 0;
    P11TokKeyRef ref;
    if (const P11Rc rc = Locate(handle, &current, &ref); !rc.IsOk()) {
        return rc;
    }
    switch (ref.obj.kind) {
        case kP11KindData:
        case kP11KindSecret:
            return Live(UpdateEntry(handle, ref.obj, blob, length));
        case kP11KindCert:
            // The last argument is true for an update and false when CreateInContainer writes a
            // new certificate.
            return ref.keySpec != 0
                       ? P11TokCertWrite(ref.container, ref.keySpec, blob, length, true)
                       : P11TokCertFilesWrite(ref.container, blob, length, true);
        case kP11KindPublic:
            return P11TokPubWrite(ref.container, ref.keySpec, blob, length);
        case kP11KindPrivate:
            return P11TokPrivRecordWrite(ref.container, ref.keySpec, blob, length);
        case kP11KindFile:
            return Live(P11TokFileUpdate(slotId_, current, blob, length));
        default:
            return P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID);
    }
}

P11Rc P11TokenStore::Delete(CK_OBJECT_HANDLE handle) {
    CK_OBJECT_HANDLE current = 0;
    P11TokKeyRef ref;
    if (const P11Rc rc = Locate(handle, &current, &ref); !rc.IsOk()) {
        return rc;
    }
    switch (ref.obj.kind) {
        case kP11KindData:
        case kP11KindSecret:
            return Live(P11Rc::Slot(SlotCall_ObjectDelete(ref.obj.app, ref.obj.id)));
        case kP11KindCert:
        case kP11KindPublic:
        case kP11KindPrivate:
            // Key spec 0 is a certificate in files and has no key side to clear, so it does not go
            // through DeleteKeyObject.
            return ref.keySpec == 0 ? P11TokCertFilesDelete(ref.container) : DeleteKeyObject(ref);
        case kP11KindFile:
            return Live(P11TokFileDelete(slotId_, current));
        default:
            return P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID);
    }
}

// Removes one key or certificate from its side of the container, then the container too if that
// was its last content. A failed step stops the rest, so the container is not dropped while part
// of the object may remain.
P11Rc P11TokenStore::DeleteKeyObject(const P11TokKeyRef& ref) {
    SlotCntInfo info;
    P11Rc rc = P11CntRead(ref.container, &info);
    if (!rc.IsOk()) {
        return rc;
    }
    // The attribute entry goes by its own handle first; the container's delete then clears the
    // key or certificate itself.
    if ((P11CntObjState(info, ref.keySpec, ref.obj.kind) & kP11CntStored) != 0 &&
        !(rc = P11Rc::Slot(SlotCall_ObjectDelete(ref.obj.app, ref.obj.id))).IsOk()) {
        return rc;
    }
    if (!(rc = P11Rc::Slot(
              SlotCall_CntDelete(ref.container, ref.keySpec | DeleteFlag(ref.obj.kind))))
             .IsOk()) {
        return rc;
    }
    // Checked against the container's new state, since the info read above still shows the object
    // just deleted.
    return DropEmptyContainer(ref.container);
}

P11Rc P11TokenStore::Enumerate(std::vector<CK_OBJECT_HANDLE>* handles) {
    std::vector<CK_OBJECT_HANDLE> found;
    const P11Rc rc = P11EnumTokenObjects(slotId_, P11EnumSelector::kAll, &found);
    if (!rc.IsOk()) {
        return rc;
    }
    // Replaced entries are listed under the handle the application already knows. Without this
    // step a search would return the new handle, and the same object would appear under two.
    for (CK_OBJECT_HANDLE& h : found) {
        h = P11FileCache::Instance().AliasOf(slotId_, h);
    }
    *handles = std::move(found);
    return P11Rc::Ok();
}

// The caller owns the store. The token type is not needed here, because Create and Locate read it
// from the slot when they run.
std::unique_ptr<P11TokenObjectStore> P11OpenTokenStore(uint32_t slotId) {
    return std::make_unique<P11TokenStore>(slotId);
}
