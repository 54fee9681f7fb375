/*
 * Translates between PKCS#11 object handles and the places where objects live: kind, entry id,
 * application, container and key spec. Decoding sorts out file handles first and then goes by the
 * token type, which the caller passes in. Composing runs the other way, from a container's key
 * pair to an entry id and on to a handle. Nothing is remembered between calls.
 */
#include "p11/token/P11TokHandles.h"

#include "slot/KvSlotTokenInfo.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/store/SlotStore.h"

namespace {

constexpr CK_OBJECT_HANDLE kFileNibble = 9;

// The slot layer's private data kinds are the plain kinds for the storage.
uint32_t NormaliseKind(uint32_t kind) {
    return kind == (KV_SLOT_OBJ_PRIVATE | kP11KindData)     ? kP11KindData
           : kind == (KV_SLOT_OBJ_PRIVATE | kP11KindSecret) ? kP11KindSecret
                                                            : kind;
}

// Kind 2 with id 0x15 gives 0x02000015. Only the low 24 bits of the id are kept, and kinds 0 to 4
// leave bit 31 clear, so the result does not look like a file handle.
uint32_t OldHandle(uint32_t kind, uint32_t id) {
    return (kind << 24) | (id & 0xFFFFFF);
}

}  // namespace

// After a failure the type is 0, which the handle functions here would treat as the older layout,
// so the result has to be checked first.
P11Rc P11TokenType(uint32_t slotId, uint32_t* type) {
    BlkTokenInfoTag info{};
    const P11Rc rc = P11Rc::Slot(SlotCall_GetTokenInfo(slotId, &info));
    *type = rc.IsOk() ? info.cacheState : 0;
    return rc;
}

P11Rc P11TokHandleDecode(uint32_t slotId, uint32_t tokenType, CK_OBJECT_HANDLE handle,
                         P11TokObjRef* ref) {
    const uint32_t h = static_cast<uint32_t>(handle);
    if ((h & 0x80000000u) != 0) {
        // 0x90000005 is a file, and its whole handle becomes the id, the form P11FileCache looks
        // up; 0xA0000005 is refused. This holds for every token type.
        if ((h >> 28) != kFileNibble) {
            return P11Rc::Ck(CKR_FUNCTION_FAILED);
        }
        *ref = {kP11KindFile, h, 0};
        return P11Rc::Ok();
    }
    // Any type but 2 falls to the older layout below: 0x03000015 is kind 3, id 0x15. Such a handle
    // carries no application, so `app` receives the slot id.
    if (tokenType == kP11TokenTypeStore) {
        uint32_t kind = 0;
        uint32_t id = 0;
        uint32_t app = 0;
        const P11Rc rc = P11Rc::Slot(SlotCall_ObjectParseHandle(slotId, h, &kind, &id, &app));
        if (!rc.IsOk()) {
            return rc;
        }
        *ref = {NormaliseKind(kind), id, app};
        return P11Rc::Ok();
    }
    *ref = {h >> 24, h & 0xFFFFFF, slotId};
    return P11Rc::Ok();
}

P11Rc P11TokHandleContainer(uint32_t slotId, uint32_t tokenType, CK_OBJECT_HANDLE handle,
                            P11TokKeyRef* ref) {
    // Filled as a local copy, so `ref` changes only when both the decoding and the container
    // lookup succeed.
    P11TokKeyRef made;
    P11Rc rv = P11TokHandleDecode(slotId, tokenType, handle, &made.obj);
    if (!rv.IsOk()) {
        return rv;
    }
    rv = P11Rc::Slot(
        SlotCall_ObjectGetCntHandle(made.obj.app, made.obj.id, &made.container, &made.keySpec));
    if (rv.IsOk()) {
        *ref = made;
    }
    return rv;
}

P11Rc P11TokKeyPairEntry(uint32_t container, uint32_t keySpec, uint32_t kind, uint32_t* entry) {
    uint32_t pub = 0;
    uint32_t priv = 0;
    uint32_t cert = 0;
    // The ids come back in the order public, private, certificate, while the kinds count
    // certificate, public, private.
    const P11Rc rc =
        P11Rc::Slot(SlotCall_ObjectGetKeyPairId(container, keySpec, &pub, &priv, &cert));
    if (!rc.IsOk()) {
        return rc;
    }
    switch (kind) {
        case kP11KindCert:
            *entry = cert;
            return P11Rc::Ok();
        case kP11KindPublic:
            *entry = pub;
            return P11Rc::Ok();
        case kP11KindPrivate:
            *entry = priv;
            return P11Rc::Ok();
        default:
            return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
}

P11Rc P11TokKeyPairHandle(uint32_t tokenType, uint32_t keySpec, uint32_t container, uint32_t kind,
                          CK_OBJECT_HANDLE* handle) {
    uint32_t entry = 0;
    const P11Rc rv = P11TokKeyPairEntry(container, keySpec, kind, &entry);
    if (rv.IsOk()) {
        *handle = P11TokEntryHandle(tokenType, kind, entry);
    }
    return rv;
}

CK_OBJECT_HANDLE P11TokEntryHandle(uint32_t tokenType, uint32_t kind, uint32_t entry) {
    // On type 2 the entry id is itself the handle and `kind` goes unused.
    return tokenType == kP11TokenTypeStore ? entry : OldHandle(kind, entry);
}

P11Rc P11TokMediaId(uint32_t slotId, std::string* id) {
    uint8_t buffer[64] = {};
    uint32_t length = 51;
    const P11Rc rc = P11Rc::Slot(SlotCall_GetMediaId(slotId, buffer, &length));
    if (rc.IsOk()) {
        // Clamped to the 51 bytes offered, should the call report more. The bytes are taken by
        // length, so a NUL inside the id stays part of it.
        id->assign(reinterpret_cast<const char*>(buffer), length < 51 ? length : 51);
    }
    return rc;
}
