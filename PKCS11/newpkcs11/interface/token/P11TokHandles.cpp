#include "P11TokHandles.h"

#include "P11SlotResult.h"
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

uint32_t OldHandle(uint32_t kind, uint32_t id) {
    return (kind << 24) | (id & 0xFFFFFF);
}

}  // namespace

uint32_t P11TokenType(uint32_t slotId, uint32_t* type) {
    BlkTokenInfoTag info{};
    const uint32_t rc = P11FromSlot(SlotCall_GetTokenInfo(slotId, &info));
    *type = rc == 0 ? info.cacheState : 0;
    return rc;
}

CK_RV P11TokHandleDecode(uint32_t slotId, uint32_t tokenType, CK_OBJECT_HANDLE handle,
                         P11TokObjRef* ref) {
    const uint32_t h = static_cast<uint32_t>(handle);
    if ((h & 0x80000000u) != 0) {
        if ((h >> 28) != kFileNibble) {
            return CKR_FUNCTION_FAILED;
        }
        *ref = {kP11KindFile, h, 0};
        return CKR_OK;
    }
    if (tokenType == kP11TokenTypeStore) {
        uint32_t kind = 0;
        uint32_t id = 0;
        uint32_t app = 0;
        const uint32_t rc = P11FromSlot(SlotCall_ObjectParseHandle(slotId, h, &kind, &id, &app));
        if (rc != 0) {
            return rc;
        }
        *ref = {NormaliseKind(kind), id, app};
        return CKR_OK;
    }
    *ref = {h >> 24, h & 0xFFFFFF, slotId};
    return CKR_OK;
}

CK_RV P11TokHandleContainer(uint32_t slotId, uint32_t tokenType, CK_OBJECT_HANDLE handle,
                            P11TokKeyRef* ref) {
    P11TokKeyRef made;
    CK_RV rv = P11TokHandleDecode(slotId, tokenType, handle, &made.obj);
    if (rv != CKR_OK) {
        return rv;
    }
    rv = P11FromSlot(
        SlotCall_ObjectGetCntHandle(made.obj.app, made.obj.id, &made.container, &made.keySpec));
    if (rv == CKR_OK) {
        *ref = made;
    }
    return rv;
}

CK_RV P11TokKeyPairEntry(uint32_t container, uint32_t keySpec, uint32_t kind, uint32_t* entry) {
    uint32_t pub = 0;
    uint32_t priv = 0;
    uint32_t cert = 0;
    const uint32_t rc =
        P11FromSlot(SlotCall_ObjectGetKeyPairId(container, keySpec, &pub, &priv, &cert));
    if (rc != 0) {
        return rc;
    }
    switch (kind) {
        case kP11KindCert:
            *entry = cert;
            return CKR_OK;
        case kP11KindPublic:
            *entry = pub;
            return CKR_OK;
        case kP11KindPrivate:
            *entry = priv;
            return CKR_OK;
        default:
            return CKR_ARGUMENTS_BAD;
    }
}

CK_RV P11TokKeyPairHandle(uint32_t tokenType, uint32_t keySpec, uint32_t container, uint32_t kind,
                          CK_OBJECT_HANDLE* handle) {
    uint32_t entry = 0;
    const CK_RV rv = P11TokKeyPairEntry(container, keySpec, kind, &entry);
    if (rv == CKR_OK) {
        *handle = P11TokEntryHandle(tokenType, kind, entry);
    }
    return rv;
}

CK_OBJECT_HANDLE P11TokEntryHandle(uint32_t tokenType, uint32_t kind, uint32_t entry) {
    return tokenType == kP11TokenTypeStore ? entry : OldHandle(kind, entry);
}

uint32_t P11TokMediaId(uint32_t slotId, std::string* id) {
    uint8_t buffer[64] = {};
    uint32_t length = 51;
    const uint32_t rc = P11FromSlot(SlotCall_GetMediaId(slotId, buffer, &length));
    if (rc == 0) {
        id->assign(reinterpret_cast<const char*>(buffer), length < 51 ? length : 51);
    }
    return rc;
}
