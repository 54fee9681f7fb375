// Entries 115-119 and 141: session keys the token generates, imports, registers, exports and
// destroys.

#include "platform/base/KvResult.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ops/skey/KvTokSKey.h"
#include "slot/keys/SlotCntFrame.h"
#include "slot/keys/SlotKeys.h"
#include "slot/keys/SlotSKeyCheck.h"
#include "slot/keys/SlotSm2Recovery.h"

namespace {

constexpr uint32_t kDeviceApp = 0xFF;     // the application of device-level session keys
constexpr uint32_t kDeviceCnt = 0xFFFF;   // and their container
constexpr uint32_t kHandleTokenType = 2;  // the token family whose keys have handles
constexpr uint32_t kNoWrapping = 0;       // the driver's kind for a key it cannot import

// The driver unwraps with the container key of the record's key spec; which command it uses
// depends on that key's algorithm. It has no form for a plain key.
uint32_t Import(SlotDeviceObject* device, const BlkSlotCntIdsTag& ids,
                const SlotSKeyImportRecord& record, const uint8_t* data, uint32_t dataLength,
                uint32_t* id) {
    const bool plain = record.kind == KV_SLOT_SKEY_PLAIN;
    BlkAsymKeyTag wrapper = {};
    // A plain key keeps kNoWrapping, and no public key is read for it.
    BlkTokSKeyImportTag params = {kNoWrapping, record.keySpec, record.symmAlg, record.mode};
    if (!plain) {
        // The public key is read only to learn its algorithm, which the import record does not
        // state.
        const uint32_t rc = SLOT_DRIVER(device, KvTokCntReadPubKey, KV_TOK_FN_CNT_READ_PUB_KEY,
                                        ids.slot, ids.app, ids.cnt, record.keySpec, &wrapper);
        if (rc != 0) {
            return rc;
        }
        params.kind = wrapper.algorithm == KV_ASYM_SM2 ? KV_TOK_WRAP_SM2 : KV_TOK_WRAP_RSA;
    }
    // Both attempts share params, dataLength and id and differ only in the bytes; that works
    // because the reordering keeps the length.
    auto import = [&](const uint8_t* bytes) {
        return SLOT_DRIVER(device, KvTokSKeyImport, KV_TOK_FN_SKEY_IMPORT, ids.slot, ids.app,
                           ids.cnt, &params, bytes, dataLength, id);
    };
    uint32_t rc = import(data);
    // Only a wrapped key under an SM2 pair gets a second attempt; a container-level key returns
    // the first result even when its wrapper is SM2.
    if (record.kind != KV_SLOT_SKEY_WRAPPED || wrapper.algorithm != KV_ASYM_SM2 ||
        !SlotSm2RecoveryApplies(rc, dataLength)) {
        return rc;
    }
    // The caller's data is const and stays as it is. For 112 bytes, C2 at 64..79 and C3 at 80..111
    // become C3 at 64..95 and C2 at 96..111.
    KvWipedBytes reordered;
    // Null data and lengths under 96 were ruled out before this point, so false can only mean that
    // memory ran out.
    if (!SlotSm2Reorder(data, dataLength, &reordered)) {
        return KV_ERR_SLOT_DEC_MEMORY;
    }
    // A failed login replaces the token's first error and ends the import; after a good login the
    // second attempt's result is final.
    return (rc = SlotSm2RecoveryLogin(ids.appHandle())) != 0 ? rc : import(reordered.data());
}

}  // namespace

uint32_t SlotSKeyCreate(uint32_t cntHandle, uint32_t algorithm, uint32_t option,
                        const BlkAsymKeyTag* wrappingKey, uint8_t* output, uint32_t* outputLength,
                        uint64_t* key) {
    SlotCntLease lease;
    // The lease comes before the argument checks, so a container that cannot be acquired is
    // reported ahead of a bad argument.
    if (const uint32_t rc = lease.Acquire(KvCntHandle{cntHandle}); rc != 0) {
        return rc;
    }
    // needNone 1 lets a key be created without a wrapping key, provided that output and
    // outputLength are null too.
    uint32_t rc = SlotSKeyCheckParams(algorithm, 1, wrappingKey, output, outputLength);
    if (rc != 0 || key == nullptr) {
        return rc != 0 ? rc : KV_ERR_SLOT_BAD_ARG;
    }
    // The driver reports the new key's id here; together with the container handle it forms the
    // 64-bit key the caller gets.
    uint32_t id = 0;
    rc = SLOT_DRIVER(lease.device(), KvTokSKeyCreate, KV_TOK_FN_SKEY_CREATE, lease.ids().slot,
                     lease.ids().app, lease.ids().cnt, algorithm, option, wrappingKey, output,
                     outputLength, &id);
    // A size query makes no key.
    if (rc == 0 && (output != nullptr || wrappingKey == nullptr)) {
        *key = SlotMakeSKey(lease.ids().handle(), id);
    }
    return rc;
}

uint32_t SlotSKeyExport(uint64_t key, uint32_t algorithm, const BlkAsymKeyTag* wrappingKey,
                        uint8_t* output, uint32_t* outputLength) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(SlotSKeyCnt(key)); rc != 0) {
        return rc;
    }
    // needNone 0 makes a wrapping key compulsory, so no export without one reaches the driver. The
    // algorithm is the caller's statement and sets the SM2 buffer size; it is not compared here
    // with the key's own.
    const uint32_t rc = SlotSKeyCheckParams(algorithm, 0, wrappingKey, output, outputLength);
    return rc != 0 ? rc
                   : SLOT_DRIVER(lease.device(), KvTokSKeyExport, KV_TOK_FN_SKEY_EXPORT,
                                 lease.ids().slot, lease.ids().app, lease.ids().cnt,
                                 SlotSKeyId(key), algorithm, wrappingKey, output, outputLength);
}

uint32_t SlotSKeyImport(uint32_t handle, const SlotSKeyImportRecord* record, const uint8_t* data,
                        uint32_t dataLength, uint64_t* key) {
    // These checks need no device and come before the lease, because the record must be read to
    // know which container to acquire.
    if (record == nullptr || data == nullptr || dataLength == 0 || key == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    uint32_t keyLen = 0;
    const uint32_t rc = SlotSKeyAlgKeyLen(record->symmAlg, &keyLen);
    if (rc != 0) {
        return rc;
    }
    const bool plain = record->kind == KV_SLOT_SKEY_PLAIN;
    // A plain key has to be exactly as long as its algorithm asks, for example 16 bytes for
    // AES-128; wrapped data has no length check here.
    if (plain && dataLength != keyLen) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // A plain key keeps only the low byte of the handle and takes the device-level application and
    // container: 0x00020103 becomes 0x03 | 0xFF00 | 0xFFFF0000 = 0xFFFFFF03.
    const uint32_t cntHandle =
        plain ? (handle & 0xFF) | kDeviceApp << 8 | kDeviceCnt << 16 : handle;
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(KvCntHandle{cntHandle}); rc != 0) {
        return rc;
    }
    uint32_t id = 0;
    // *key is written only on success; after a failure it holds what the caller had there.
    const uint32_t result = Import(lease.device(), lease.ids(), *record, data, dataLength, &id);
    if (result == 0) {
        *key = SlotMakeSKey(lease.ids().handle(), id);
    }
    return result;
}

uint32_t SlotSKeyCreateHandle(uint32_t cntHandle, uint32_t algorithm, uint32_t option,
                              uint32_t tokenKeyId, uint64_t* key) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(KvCntHandle{cntHandle}); rc != 0) {
        return rc;
    }
    // With no wrapping key, no outputs and needNone 1, only the algorithm can make this check
    // fail.
    uint32_t rc = SlotSKeyCheckParams(algorithm, 1, nullptr, nullptr, nullptr);
    if (rc != 0 || key == nullptr) {
        return rc != 0 ? rc : KV_ERR_SLOT_BAD_ARG;
    }
    // The token type is read from the device object, so this test has to wait for the lease.
    if (lease.device()->tokenType != kHandleTokenType) {
        return KV_ERR_NOT_SUPPORTED;
    }
    rc = SLOT_DRIVER(lease.device(), KvTokSKeyCreateHandle, KV_TOK_FN_SKEY_CREATE_HANDLE,
                     lease.ids().slot, lease.ids().app, lease.ids().cnt, algorithm, option,
                     tokenKeyId);
    // The id in the key is the caller's tokenKeyId, as the driver entry returns none of its own.
    if (rc == 0) {
        *key = SlotMakeSKey(lease.ids().handle(), tokenKeyId);
    }
    return rc;
}

uint32_t SlotSKeyDestroy(uint64_t key) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(SlotSKeyCnt(key)); rc != 0) {
        return rc;
    }
    // The key value carries both its container and its id, so nothing else is needed to find it.
    // It is passed by value: the caller's copy stays and must no longer be used once this
    // succeeds.
    return SLOT_DRIVER(lease.device(), KvTokSKeyDestroy, KV_TOK_FN_SKEY_DESTROY, lease.ids().slot,
                       lease.ids().app, lease.ids().cnt, SlotSKeyId(key));
}

uint32_t SlotSKeyFind(uint32_t handle, const SlotSKeyImportRecord* query, uint64_t* key) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(KvCntHandle{handle}); rc != 0) {
        return rc;
    }
    uint32_t keyLen = 0;
    // The null tests come first because the algorithm is read through query; keyLen serves only to
    // refuse unknown algorithms.
    if (key == nullptr || query == nullptr || SlotSKeyAlgKeyLen(query->symmAlg, &keyLen) != 0) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    uint32_t id = 0;
    // SLOT_DRIVER does not compile for a position this driver leaves unfilled, hence the other
    // form; a null entry then answers KV_ERR_SLOT_NOT_SUPPORTED and *key stays unwritten.
    const uint32_t rc = SlotDriverCallUnfilled<KV_TOK_FN_SKEY_FIND>(
        lease.device(), lease.ids().slot, lease.ids().app, lease.ids().cnt, query, &id);
    if (rc == 0) {
        *key = SlotMakeSKey(lease.ids().handle(), id);
    }
    return rc;
}
