// Entries 120-122: SM2 key agreement (GM/T 0003) between a container's key pair and a peer; the
// token keeps the agreement and the agreed key.

#include "platform/base/KvResult.h"
#include "driver/ops/skey/KvTokSKey.h"
#include "slot/keys/SlotCntFrame.h"
#include "slot/keys/SlotKeys.h"
#include "slot/keys/SlotSKeyCheck.h"

// First half of an agreement in two steps: the caller gets its temporary public key and a 64-bit
// agreement value, which SlotSm2KeyAgreeGenKey takes once the peer's keys are known.
uint32_t SlotSm2KeyAgreeGenData(uint32_t cntHandle, uint32_t ignored, uint32_t algorithm,
                                uint32_t mode, const uint8_t* ownId, uint32_t ownIdLength,
                                BlkAsymKeyTag* ownTempKey, uint64_t* agreement) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(KvCntHandle{cntHandle}); rc != 0) {
        return rc;
    }
    uint32_t keyLen = 0;
    // keyLen is not used further; the call only refuses algorithms without a known key length.
    if (SlotSKeyAlgKeyLen(algorithm, &keyLen) != 0 || ownId == nullptr || ownIdLength == 0 ||
        ownTempKey == nullptr || agreement == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    uint32_t id = 0;
    // Despite its name, ignored is handed on to the driver; this function does not look at it.
    const uint32_t rc =
        SLOT_DRIVER(lease.device(), KvTokSm2KeyAgreeGenData, KV_TOK_FN_SM2_AGREE_GEN_DATA,
                    lease.ids().slot, lease.ids().app, lease.ids().cnt, ignored, algorithm, mode,
                    ownId, ownIdLength, ownTempKey, &id);
    // The agreement value is built like a session key, from container handle and id, so
    // SlotSKeyCnt and SlotSKeyId can take it apart later.
    if (rc == 0) {
        *agreement = SlotMakeSKey(lease.ids().handle(), id);
    }
    return rc;
}

// The agreement in one step, for the side that already has the peer's permanent and temporary
// keys: it yields the own temporary key and the agreed key together, with no agreement value in
// between.
uint32_t SlotSm2KeyAgreeGenDataAndKey(uint32_t cntHandle, uint32_t ignored, uint32_t algorithm,
                                      uint32_t mode, const uint8_t* peerId, uint32_t peerIdLength,
                                      const uint8_t* ownId, uint32_t ownIdLength,
                                      const BlkAsymKeyTag* peerKey,
                                      const BlkAsymKeyTag* peerTempKey, BlkAsymKeyTag* ownTempKey,
                                      uint64_t* key) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(KvCntHandle{cntHandle}); rc != 0) {
        return rc;
    }
    if (peerId == nullptr || peerIdLength == 0 || ownId == nullptr || ownIdLength == 0 ||
        peerKey == nullptr || peerTempKey == nullptr || ownTempKey == nullptr || key == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    uint32_t id = 0;
    // The driver takes the own id before the peer's, the reverse of this function's parameters.
    // Both pairs have the same types, so a mix-up would compile and exchange the two parties.
    const uint32_t rc = SLOT_DRIVER(
        lease.device(), KvTokSm2KeyAgreeGenDataAndKey, KV_TOK_FN_SM2_AGREE_GEN_DATA_KEY,
        lease.ids().slot, lease.ids().app, lease.ids().cnt, ignored, algorithm, mode, ownId,
        ownIdLength, peerId, peerIdLength, peerKey, peerTempKey, ownTempKey, &id);
    if (rc == 0) {
        *key = SlotMakeSKey(lease.ids().handle(), id);
    }
    return rc;
}

uint32_t SlotSm2KeyAgreeGenKey(uint64_t agreement, const uint8_t* peerId, uint32_t peerIdLength,
                               const BlkAsymKeyTag* peerKey, const BlkAsymKeyTag* peerTempKey,
                               uint64_t* key) {
    SlotCntLease lease;
    // The container comes out of the agreement value, so the second step runs where the first one
    // did and needs no container handle.
    if (const uint32_t rc = lease.Acquire(SlotSKeyCnt(agreement)); rc != 0) {
        return rc;
    }
    if (peerId == nullptr || peerIdLength == 0 || peerKey == nullptr || peerTempKey == nullptr ||
        key == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // The agreed key gets an id from the driver, kept apart from the agreement's, which goes in as
    // an argument.
    uint32_t id = 0;
    const uint32_t rc =
        SLOT_DRIVER(lease.device(), KvTokSm2KeyAgreeGenKey, KV_TOK_FN_SM2_AGREE_GEN_KEY,
                    lease.ids().slot, lease.ids().app, lease.ids().cnt, SlotSKeyId(agreement),
                    peerId, peerIdLength, peerKey, peerTempKey, &id);
    if (rc == 0) {
        *key = SlotMakeSKey(lease.ids().handle(), id);
    }
    return rc;
}
