// Entries 67-69: an encryption, decryption or MAC run with a session key, step by step.

#include <cstring>

#include "KvTokSKey.h"
#include "SlotCntIds.h"
#include "SlotDevice.h"
#include "SlotCryptoResults.h"
#include "SlotKeys.h"
#include "KvDevSecret.h"

namespace {

constexpr uint32_t kFinalBuffer = 512;

bool ParamsValid(const SlotCipherParams& p) {
    const bool mode = p.mode == KV_SLOT_CIPHER_ECB || p.mode == KV_SLOT_CIPHER_CBC ||
                      p.mode == KV_SLOT_CIPHER_MAC;
    return mode && p.padding <= 1 && p.ivLen <= KV_SLOT_CIPHER_IV_MAX;
}

}  // namespace

uint32_t SlotSKeyOperationInit(uint64_t key, const SlotCipherParams* params) {
    const BlkSlotCntIdsTag ids = SlotSplitCnt(SlotSKeyCnt(key));
    SlotDeviceLease lease;
    const uint32_t rc = lease.Acquire(ids.slot);
    if (rc != 0) {
        return rc;
    }
    if (params == nullptr || !ParamsValid(*params)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    BlkTokSKeyOpTag op = {params->symmAlg, params->encrypt, params->mode,
                          params->padding, params->ivLen,   {}};
    memcpy(op.iv, params->iv, params->ivLen);
    return SLOT_DRIVER(lease.get(), KvTokSKeyOperationInit, KV_TOK_FN_SKEY_OP_INIT, ids.slot,
                       ids.app, ids.cnt, SlotSKeyId(key), &op);
}

uint32_t SlotSKeyOperationUpdate(uint64_t key, const uint8_t* input, uint32_t inputLength,
                                 uint8_t* output, uint32_t* outputLength) {
    const BlkSlotCntIdsTag ids = SlotSplitCnt(SlotSKeyCnt(key));
    SlotDeviceLease lease;
    const uint32_t rc = lease.Acquire(ids.slot);
    if (rc != 0) {
        return rc;
    }
    if (input == nullptr || inputLength == 0) {
        if (outputLength != nullptr) {
            *outputLength = 0;
        }
        return 0;
    }
    return SLOT_DRIVER(lease.get(), KvTokSKeyOperationUpdate, KV_TOK_FN_SKEY_OP_UPDATE, ids.slot,
                       ids.app, ids.cnt, SlotSKeyId(key), input, inputLength, output, outputLength);
}

uint32_t SlotSKeyOperationFinal(uint64_t key, uint8_t* output, uint32_t* outputLength) {
    const BlkSlotCntIdsTag ids = SlotSplitCnt(SlotSKeyCnt(key));
    SlotDeviceLease lease;
    uint32_t rc = lease.Acquire(ids.slot);
    if (rc != 0) {
        return rc;
    }
    if (outputLength == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    if (output == nullptr) {
        return SLOT_DRIVER(lease.get(), KvTokSKeyOperationFinal, KV_TOK_FN_SKEY_OP_FINAL, ids.slot,
                           ids.app, ids.cnt, SlotSKeyId(key), output, outputLength);
    }
    CKvWipedBytes<kFinalBuffer> last;
    uint32_t n = last.size();
    rc = SLOT_DRIVER(lease.get(), KvTokSKeyOperationFinal, KV_TOK_FN_SKEY_OP_FINAL, ids.slot,
                     ids.app, ids.cnt, SlotSKeyId(key), last.b, &n);
    return rc != 0 ? rc : KvGetReturnData(last.b, n, output, outputLength);
}
