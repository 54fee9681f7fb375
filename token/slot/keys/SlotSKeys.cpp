// Entries 115-119 and 141: session keys the token generates, imports, registers, exports and
// destroys.

#include "KvTokAppEntries.h"
#include "KvTokSKey.h"
#include "SlotCntIds.h"
#include "SlotDevice.h"
#include "SlotCryptoResults.h"
#include "SlotKeys.h"
#include "SlotSKeyCheck.h"
#include "SlotSm2Recovery.h"

namespace {

constexpr uint32_t kDeviceApp = 0xFF;     // the application of device-level session keys
constexpr uint32_t kDeviceCnt = 0xFFFF;   // and their container
constexpr uint32_t kHandleTokenType = 2;  // the token family whose keys have handles
constexpr uint32_t kNoWrapping = 0;       // the driver's kind for a key it cannot import

using SKeyFindFn = uint32_t(uint32_t, uint32_t, uint32_t, const SlotSKeyImportRecord*, uint32_t*);

// The slot of a session-key handle held for a scope, with the parts of its container.
struct CSKeyLease {
    SlotDeviceLease lease;
    BlkSlotCntIdsTag ids = {};
    uint32_t Acquire(uint32_t cntHandle) {
        ids = SlotSplitCnt(cntHandle);
        return lease.Acquire(ids.slot);
    }
};

}  // namespace

uint32_t SlotSKeyCreate(uint32_t cntHandle, uint32_t algorithm, uint32_t option,
                        const BlkAsymKeyTag* wrappingKey, uint8_t* output, uint32_t* outputLength,
                        uint64_t* key) {
    CSKeyLease s;
    uint32_t rc = s.Acquire(cntHandle);
    if (rc != 0 ||
        (rc = SlotSKeyCheckParams(algorithm, 1, wrappingKey, output, outputLength)) != 0) {
        return rc;
    }
    if (key == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    uint32_t id = 0;
    rc = SLOT_DRIVER(s.lease.get(), KvTokSKeyCreate, KV_TOK_FN_SKEY_CREATE, s.ids.slot, s.ids.app,
                     s.ids.cnt, algorithm, option, wrappingKey, output, outputLength, &id);
    // A size query makes no key.
    if (rc == 0 && (output != nullptr || wrappingKey == nullptr)) {
        *key = SlotMakeSKey(cntHandle, id);
    }
    return rc;
}

uint32_t SlotSKeyExport(uint64_t key, uint32_t algorithm, const BlkAsymKeyTag* wrappingKey,
                        uint8_t* output, uint32_t* outputLength) {
    CSKeyLease s;
    uint32_t rc = s.Acquire(SlotSKeyCnt(key));
    if (rc != 0 ||
        (rc = SlotSKeyCheckParams(algorithm, 0, wrappingKey, output, outputLength)) != 0) {
        return rc;
    }
    return SLOT_DRIVER(s.lease.get(), KvTokSKeyExport, KV_TOK_FN_SKEY_EXPORT, s.ids.slot, s.ids.app,
                       s.ids.cnt, SlotSKeyId(key), algorithm, wrappingKey, output, outputLength);
}

uint32_t SlotSKeyImport(uint32_t handle, const SlotSKeyImportRecord* record, const uint8_t* data,
                        uint32_t dataLength, uint64_t* key) {
    if (record == nullptr || data == nullptr || dataLength == 0 || key == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    uint32_t keyLen = 0;
    uint32_t rc = SlotSKeyAlgKeyLen(record->symmAlg, &keyLen);
    if (rc != 0) {
        return rc;
    }
    const bool plain = record->kind == KV_SLOT_SKEY_PLAIN;
    if (plain && dataLength != keyLen) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    const uint32_t cntHandle =
        plain ? (handle & 0xFF) | kDeviceApp << 8 | kDeviceCnt << 16 : handle;
    CSKeyLease s;
    if ((rc = s.Acquire(cntHandle)) != 0) {
        return rc;
    }
    // The driver unwraps with the container key of the record's key spec; which command it
    // uses depends on that key's algorithm. It has no form for a plain key.
    BlkAsymKeyTag wrapper = {};
    BlkTokSKeyImportTag params = {kNoWrapping, record->keySpec, record->symmAlg, record->mode};
    if (!plain) {
        if ((rc = SLOT_DRIVER(s.lease.get(), KvTokCntReadPubKey, KV_TOK_FN_CNT_READ_PUB_KEY,
                              s.ids.slot, s.ids.app, s.ids.cnt, record->keySpec, &wrapper)) != 0) {
            return rc;
        }
        params.kind = wrapper.algorithm == KV_ASYM_SM2 ? KV_TOK_WRAP_SM2 : KV_TOK_WRAP_RSA;
    }
    uint32_t id = 0;
    auto import = [&](const uint8_t* bytes) {
        return SLOT_DRIVER(s.lease.get(), KvTokSKeyImport, KV_TOK_FN_SKEY_IMPORT, s.ids.slot,
                           s.ids.app, s.ids.cnt, &params, bytes, dataLength, &id);
    };
    rc = import(data);
    if (record->kind == KV_SLOT_SKEY_WRAPPED && wrapper.algorithm == KV_ASYM_SM2 &&
        SlotSm2RecoveryApplies(rc, dataLength)) {
        CSlotWipedBuffer reordered(dataLength);
        if (!SlotSm2Reorder(data, dataLength, &reordered)) {
            return KV_ERR_SLOT_DEC_MEMORY;
        }
        if ((rc = SlotSm2RecoveryLogin(s.ids.appHandle())) != 0) {
            return rc;
        }
        rc = import(reordered.data());
    }
    if (rc == 0) {
        *key = SlotMakeSKey(cntHandle, id);
    }
    return rc;
}

uint32_t SlotSKeyCreateHandle(uint32_t cntHandle, uint32_t algorithm, uint32_t option,
                              uint32_t tokenKeyId, uint64_t* key) {
    CSKeyLease s;
    uint32_t rc = s.Acquire(cntHandle);
    if (rc != 0 || (rc = SlotSKeyCheckParams(algorithm, 1, nullptr, nullptr, nullptr)) != 0) {
        return rc;
    }
    if (key == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    if (s.lease->tokenType != kHandleTokenType) {
        return KV_ERR_NOT_SUPPORTED;
    }
    rc = SLOT_DRIVER(s.lease.get(), KvTokSKeyCreateHandle, KV_TOK_FN_SKEY_CREATE_HANDLE, s.ids.slot,
                     s.ids.app, s.ids.cnt, algorithm, option, tokenKeyId);
    if (rc == 0) {
        *key = SlotMakeSKey(cntHandle, tokenKeyId);
    }
    return rc;
}

uint32_t SlotSKeyDestroy(uint64_t key) {
    CSKeyLease s;
    const uint32_t rc = s.Acquire(SlotSKeyCnt(key));
    return rc != 0 ? rc
                   : SLOT_DRIVER(s.lease.get(), KvTokSKeyDestroy, KV_TOK_FN_SKEY_DESTROY,
                                 s.ids.slot, s.ids.app, s.ids.cnt, SlotSKeyId(key));
}

uint32_t SlotSKeyFind(uint32_t handle, const SlotSKeyImportRecord* query, uint64_t* key) {
    CSKeyLease s;
    uint32_t rc = s.Acquire(handle);
    if (rc != 0) {
        return rc;
    }
    uint32_t keyLen = 0;
    if (key == nullptr || query == nullptr || SlotSKeyAlgKeyLen(query->symmAlg, &keyLen) != 0) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    uint32_t id = 0;
    rc = SlotDriverCall<SKeyFindFn>(s.lease.get(), KV_TOK_FN_SKEY_FIND, s.ids.slot, s.ids.app,
                                    s.ids.cnt, query, &id);
    if (rc == 0) {
        *key = SlotMakeSKey(handle, id);
    }
    return rc;
}
