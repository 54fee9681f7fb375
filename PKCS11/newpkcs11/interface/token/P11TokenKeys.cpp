// Signing, verifying, enciphering and deciphering with container keys on the token.

#include <cstring>
#include <memory>

#include "crypto/asym/KvAsymKey.h"
#include "platform/base/KvResult.h"
#include "p11/token/P11BlobStrip.h"
#include "p11/token/P11KeyRecord.h"
#include "p11/token/P11SlotLock.h"
#include "p11/token/P11TokEntry.h"
#include "p11/token/P11TokHandles.h"
#include "p11/token/P11TokenServices.h"
#include "base/KvHooks.h"
#include "slot/hash/SlotHash.h"
#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/keys/SlotKeys.h"
#include "slot/pin/SlotPin.h"
#include "slot/store/SlotStore.h"

namespace {

// The slot layer's handles of a container key.
struct P11KeyRef {
    uint32_t app = 0;
    uint32_t container = 0;
    uint32_t keySpec = 0;
};

P11Rc P11DecodeKeyHandle(uint32_t slotId, CK_OBJECT_HANDLE key, P11KeyRef* ref) {
    uint32_t tokenType = 0;
    P11Rc rv = P11TokenType(slotId, &tokenType);
    P11TokKeyRef found;
    if (rv.IsOk())
        rv = P11TokHandleContainer(slotId, tokenType, key, &found);
    if (!rv.IsOk() ||
        (found.keySpec != KV_SLOT_KEY_EXCHANGE && found.keySpec != KV_SLOT_KEY_SIGNING))
        return P11Rc::Ck(CKR_KEY_HANDLE_INVALID);
    ref->app = P11AppOfContainer(found.container);
    ref->container = found.container;
    ref->keySpec = found.keySpec;
    return P11Rc::Ok();
}

// The public key of a container key handle (the caller holds the slot lock).
P11Rc ReadPublicKey(uint32_t slotId, CK_OBJECT_HANDLE key, P11KeyRecord* record) {
    P11KeyRef ref;
    const P11Rc rv = P11DecodeKeyHandle(slotId, key, &ref);
    return !rv.IsOk()
               ? rv
               : P11Rc::Slot(SlotCall_CntReadPubKey2(ref.container, ref.keySpec, &record->key));
}

// The key a data call reaches is still the one its operation began with: another process may
// have replaced or deleted the container's key pair since (the caller holds the slot lock, so
// nothing changes it now). An empty identity checks nothing.
P11Rc SameKeyAsBegun(const P11KeyRecord& now, const P11Bytes& identity) {
    if (identity.empty()) {
        return P11Rc::Ok();
    }
    P11Bytes current;
    P11BlobAppendPublicKey(now.key, &current);
    return current == identity ? P11Rc::Ok() : P11Rc::Ck(CKR_KEY_CHANGED);
}

// The key's public values now, checked against the identity the operation began with.
P11Rc ReadSameKey(uint32_t slotId, CK_OBJECT_HANDLE key, const P11Bytes& identity,
                  P11KeyRecord* record) {
    const P11Rc rv = ReadPublicKey(slotId, key, record);
    if (rv == P11Rc::Layer(KV_ERR_TOK_NO_KEY)) {
        return P11Rc::Ck(CKR_KEY_HANDLE_INVALID);
    }
    return rv.IsOk() ? SameKeyAsBegun(*record, identity) : rv;
}

// The check alone, for an operation that needs nothing else of the public key.
P11Rc CheckSameKey(uint32_t slotId, CK_OBJECT_HANDLE key, const P11Bytes& identity) {
    if (identity.empty()) {
        return P11Rc::Ok();
    }
    auto record = std::make_unique<P11KeyRecord>();
    return ReadSameKey(slotId, key, identity, record.get());
}

// A short output reported by the slot layer is the PKCS#11 size answer.
P11Rc SizeAnswer(P11Rc rv, uint32_t needed, CK_ULONG* length) {
    const bool tooSmall = rv == P11Rc::Layer(KV_ERR_BUFFER_TOO_SMALL);
    if (rv.IsOk() || tooSmall)
        *length = needed;
    return tooSmall ? P11Rc::Ck(CKR_BUFFER_TOO_SMALL) : rv;
}

// The token's login is the card's, one for every process of the token: another process's
// C_Logout ends this one's login on the card as well. An operation the token refuses for a
// missing login runs once more after this process presents its own cached login again (which
// does nothing when it has none, as after its own logout). The caller holds the device lock
// across the edition's login check, the operation and the retry, so no other process's logout
// comes in between. Whether the operation that ended with `rv` runs once more:
bool OwnLoginAgain(P11Rc rv, uint32_t app) {
    return rv == P11Rc::Layer(KV_ERR_SW_NOT_LOGGED_IN) && SlotCall_CachePinVerifyEx(app, 1) == 0;
}

}  // namespace

P11Rc P11TokenSignHash(CK_MECHANISM_TYPE mechanism, uint32_t slotId, CK_OBJECT_HANDLE key,
                       const P11Bytes& identity, uint32_t hashHandle, uint8_t* signature,
                       CK_ULONG* length) {
    P11SlotLockGuard lock(slotId);
    P11Rc rv = lock.Result();
    P11KeyRef ref;
    if (rv.IsOk())
        rv = P11DecodeKeyHandle(slotId, key, &ref);
    if (rv.IsOk())
        rv = CheckSameKey(slotId, key, identity);
    uint32_t needed = 0;
    if (rv.IsOk())
        rv = P11Rc::Slot(
            SlotCall_CntSignHash(ref.container, ref.keySpec, hashHandle, nullptr, &needed));
    SlotCntInfo info{};
    if (rv.IsOk())
        rv = P11Rc::Slot(SlotCall_CntGetInfo(ref.container, &info));
    if (!rv.IsOk())
        return rv;
    if (signature == nullptr) {
        *length = needed;
        return P11Rc::Ok();
    }
    if (*length < needed) {
        *length = needed;
        return P11Rc::Ck(CKR_BUFFER_TOO_SMALL);
    }
    uint32_t hashId = 0;
    P11MechToSlotHash(mechanism, &hashId);
    if (KvP11Hooks.slots.signHash == nullptr)
        return P11Rc::Layer(KV_ERR_NO_HOOK);
    uint32_t n = 0;
    for (bool retried = false;; retried = true) {
        n = static_cast<uint32_t>(*length);
        rv = P11Rc::Layer(KvP11Hooks.slots.signHash(slotId, ref.app, ref.container, ref.keySpec,
                                                    hashId, hashHandle, signature, &n));
        if (retried || !OwnLoginAgain(rv, ref.app))
            break;
    }
    if (rv.IsOk())
        *length = n;
    return rv;
}

P11Rc P11TokenVerifyHash(uint32_t slotId, CK_OBJECT_HANDLE key, const P11Bytes& identity,
                         uint32_t hashHandle, const uint8_t* signature, CK_ULONG length) {
    P11SlotLockGuard lock(slotId);
    P11Rc rv = lock.Result();
    auto record = std::make_unique<P11KeyRecord>();
    if (rv.IsOk())
        rv = ReadSameKey(slotId, key, identity, record.get());
    if (rv.IsOk())
        rv = P11Rc::Slot(SlotCall_VerifySignHash2(slotId, &record->key, hashHandle, signature,
                                                  static_cast<uint32_t>(length)));
    return rv;
}

P11Rc P11ReadEccPubKey(uint32_t slotId, CK_OBJECT_HANDLE key, const P11Bytes& identity, uint8_t* x,
                       CK_ULONG* xLength, uint8_t* y, CK_ULONG* yLength) {
    P11SlotLockGuard lock(slotId);
    P11Rc rv = lock.Result();
    auto record = std::make_unique<P11KeyRecord>();
    if (rv.IsOk())
        rv = ReadSameKey(slotId, key, identity, record.get());
    if (!rv.IsOk())
        return rv;
    const CK_ULONG n = record->key.keyLen;
    if (n > sizeof(record->key.sm2.x) || *xLength < n || *yLength < n) {
        *xLength = *yLength = n;
        return P11Rc::Ck(CKR_BUFFER_TOO_SMALL);
    }
    memcpy(x, record->key.sm2.x, n);
    memcpy(y, record->key.sm2.y, n);
    *xLength = *yLength = n;
    return P11Rc::Ok();
}

P11Rc P11TokenDecrypt(uint32_t slotId, CK_OBJECT_HANDLE key, const P11Bytes& identity, uint8_t* out,
                      CK_ULONG* outLength, const uint8_t* in, CK_ULONG inLength, uint32_t mode) {
    P11SlotLockGuard lock(slotId);
    P11Rc rv = lock.Result();
    P11KeyRef ref;
    if (rv.IsOk())
        rv = P11DecodeKeyHandle(slotId, key, &ref);
    if (rv.IsOk())
        rv = CheckSameKey(slotId, key, identity);
    SlotCntInfo info{};
    if (rv.IsOk())
        rv = P11Rc::Slot(SlotCall_CntGetInfo(ref.container, &info));
    // A length query asks the token nothing that needs the user's consent.
    if (rv.IsOk() && out != nullptr) {
        rv = P11Rc::Layer(
            KvP11Hooks.slots.decryptPolicy == nullptr
                ? KV_ERR_NO_HOOK
                : KvP11Hooks.slots.decryptPolicy(slotId, ref.app, ref.container, ref.keySpec));
    }
    if (!rv.IsOk())
        return rv;
    uint32_t n = 0;
    for (bool retried = false;; retried = true) {
        n = static_cast<uint32_t>(*outLength);
        rv = P11Rc::Slot(SlotCall_CntDec(ref.container, ref.keySpec, mode, in,
                                         static_cast<uint32_t>(inLength), out, &n));
        if (retried || !OwnLoginAgain(rv, ref.app))
            break;
    }
    return SizeAnswer(rv, n, outLength);
}

P11Rc P11TokenEncrypt(uint32_t slotId, CK_OBJECT_HANDLE key, const uint8_t* in, CK_ULONG inLength,
                      uint8_t* out, CK_ULONG* outLength, uint32_t mode) {
    P11SlotLockGuard lock(slotId);
    P11Rc rv = lock.Result();
    P11KeyRef ref;
    if (rv.IsOk())
        rv = P11DecodeKeyHandle(slotId, key, &ref);
    if (!rv.IsOk())
        return rv;
    uint32_t n = static_cast<uint32_t>(*outLength);
    rv = P11Rc::Slot(SlotCall_CntEnc(ref.container, ref.keySpec, mode, in,
                                     static_cast<uint32_t>(inLength), out, &n));
    return SizeAnswer(rv, n, outLength);
}
