// Entries 67-69: an encryption, decryption or MAC run with a session key, step by step.

#include <cstring>

#include "KvTokSKey.h"
#include "SlotCntFrame.h"
#include "KvResult.h"
#include "SlotKeys.h"
#include "KvWiped.h"

namespace {

constexpr uint32_t kFinalBuffer = 512;

bool ParamsValid(const SlotCipherParams& p) {
    const bool mode = p.mode == KV_SLOT_CIPHER_ECB || p.mode == KV_SLOT_CIPHER_CBC ||
                      p.mode == KV_SLOT_CIPHER_MAC;
    return mode && p.padding <= 1 && p.ivLen <= KV_SLOT_CIPHER_IV_MAX;
}

}  // namespace

uint32_t SlotSKeyOperationInit(uint64_t key, const SlotCipherParams* params) {
    return SlotWithCnt(
        SlotSKeyCnt(key), [&](SlotDeviceObject* device, const BlkSlotCntIdsTag& ids) {
            if (params == nullptr || !ParamsValid(*params)) {
                return KV_ERR_SLOT_BAD_ARG;
            }
            BlkTokSKeyOpTag op = {params->symmAlg, params->encrypt, params->mode,
                                  params->padding, params->ivLen,   {}};
            memcpy(op.iv, params->iv, params->ivLen);
            return SLOT_DRIVER(device, KvTokSKeyOperationInit, KV_TOK_FN_SKEY_OP_INIT, ids.slot,
                               ids.app, ids.cnt, SlotSKeyId(key), &op);
        });
}

uint32_t SlotSKeyOperationUpdate(uint64_t key, const uint8_t* input, uint32_t inputLength,
                                 uint8_t* output, uint32_t* outputLength) {
    return SlotWithCnt(
        SlotSKeyCnt(key), [&](SlotDeviceObject* device, const BlkSlotCntIdsTag& ids) {
            if (input == nullptr || inputLength == 0) {
                if (outputLength != nullptr) {
                    *outputLength = 0;
                }
                return 0u;
            }
            return SLOT_DRIVER(device, KvTokSKeyOperationUpdate, KV_TOK_FN_SKEY_OP_UPDATE, ids.slot,
                               ids.app, ids.cnt, SlotSKeyId(key), input, inputLength, output,
                               outputLength);
        });
}

uint32_t SlotSKeyOperationFinal(uint64_t key, uint8_t* output, uint32_t* outputLength) {
    return SlotWithCnt(
        SlotSKeyCnt(key), [&](SlotDeviceObject* device, const BlkSlotCntIdsTag& ids) {
            if (outputLength == nullptr) {
                return KV_ERR_SLOT_BAD_ARG;
            }
            auto final = [&](uint8_t* out, uint32_t* outLen) {
                return SLOT_DRIVER(device, KvTokSKeyOperationFinal, KV_TOK_FN_SKEY_OP_FINAL,
                                   ids.slot, ids.app, ids.cnt, SlotSKeyId(key), out, outLen);
            };
            if (output == nullptr) {
                return final(nullptr, outputLength);
            }
            KvWipedArray<kFinalBuffer> last;
            uint32_t n = last.size();
            const uint32_t rc = final(last.data(), &n);
            return rc != 0 ? rc : KvGetReturnData(last.data(), n, output, outputLength);
        });
}
