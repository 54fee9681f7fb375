// Entries 67-69: an encryption, decryption or MAC run with a session key, step by step.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/base/KvResult.h"
#include "platform/base/KvWiped.h"
#include "driver/ops/skey/KvTokSKey.h"
#include "slot/keys/SlotCntFrame.h"
#include "slot/keys/SlotKeys.h"

namespace {

constexpr uint32_t kFinalBuffer = 512;
// The pieces of a long update: a whole number of blocks of every cipher.
constexpr uint32_t kUpdatePiece = 4096;
// What a size question leaves untouched when the operation (a MAC) has no output.
constexpr uint32_t kNoAnswer = UINT32_MAX;

bool ParamsValid(const SlotCipherParams& p) {
    const bool mode = p.mode == KV_SLOT_CIPHER_ECB || p.mode == KV_SLOT_CIPHER_CBC ||
                      p.mode == KV_SLOT_CIPHER_MAC;
    return mode && p.padding <= 1 && p.ivLen <= KV_SLOT_CIPHER_IV_MAX;
}

uint32_t UpdateUnderOneHold(uint64_t key, const uint8_t* input, uint32_t inputLength,
                            uint8_t* output, uint32_t* outputLength) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(SlotSKeyCnt(key)); rc != 0) {
        return rc;
    }
    if (input == nullptr || inputLength == 0) {
        if (outputLength != nullptr) {
            *outputLength = 0;
        }
        return 0;
    }
    const BlkSlotCntIdsTag& ids = lease.ids();
    return SLOT_DRIVER(lease.device(), KvTokSKeyOperationUpdate, KV_TOK_FN_SKEY_OP_UPDATE, ids.slot,
                       ids.app, ids.cnt, SlotSKeyId(key), input, inputLength, output, outputLength);
}

uint32_t FinalOnToken(const SlotCntLease& lease, uint64_t key, uint8_t* output,
                      uint32_t* outputLength) {
    const BlkSlotCntIdsTag& ids = lease.ids();
    return SLOT_DRIVER(lease.device(), KvTokSKeyOperationFinal, KV_TOK_FN_SKEY_OP_FINAL, ids.slot,
                       ids.app, ids.cnt, SlotSKeyId(key), output, outputLength);
}

}  // namespace

uint32_t SlotSKeyOperationInit(uint64_t key, const SlotCipherParams* params) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(SlotSKeyCnt(key)); rc != 0) {
        return rc;
    }
    if (params == nullptr || !ParamsValid(*params)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    BlkTokSKeyOpTag op = {params->symmAlg, params->encrypt, params->mode,
                          params->padding, params->ivLen,   {}};
    memcpy(op.iv, params->iv, params->ivLen);
    const BlkSlotCntIdsTag& ids = lease.ids();
    return SLOT_DRIVER(lease.device(), KvTokSKeyOperationInit, KV_TOK_FN_SKEY_OP_INIT, ids.slot,
                       ids.app, ids.cnt, SlotSKeyId(key), &op);
}

uint32_t SlotSKeyOperationUpdate(uint64_t key, const uint8_t* input, uint32_t inputLength,
                                 uint8_t* output, uint32_t* outputLength) {
    const bool sizeQuery = output == nullptr && outputLength != nullptr;
    if (input == nullptr || inputLength <= kUpdatePiece || sizeQuery) {
        return UpdateUnderOneHold(key, input, inputLength, output, outputLength);
    }
    // A long run goes to the token piece by piece, each under a device hold of its own, so other
    // processes reach the token between the pieces; the card keeps the running operation. A
    // short buffer is reported as one call reports it, before anything goes.
    if (outputLength != nullptr) {
        uint32_t due = kNoAnswer;
        const uint32_t rc = UpdateUnderOneHold(key, input, inputLength, nullptr, &due);
        if (rc != 0 || due == kNoAnswer) {
            return rc;  // a MAC takes no output: the question fed it whole
        }
        if (*outputLength < due) {
            return UpdateUnderOneHold(key, input, inputLength, output, outputLength);
        }
    }
    uint32_t produced = 0;
    for (uint32_t done = 0; done < inputLength;) {
        const uint32_t piece = std::min(kUpdatePiece, inputLength - done);
        uint32_t room = outputLength != nullptr ? *outputLength - produced : 0;
        const uint32_t rc = UpdateUnderOneHold(key, input + done, piece,
                                               output == nullptr ? nullptr : output + produced,
                                               outputLength != nullptr ? &room : nullptr);
        if (rc != 0) {
            return rc;
        }
        produced += outputLength != nullptr ? room : 0;
        done += piece;
    }
    if (outputLength != nullptr) {
        *outputLength = produced;
    }
    return 0;
}

uint32_t SlotSKeyOperationFinal(uint64_t key, uint8_t* output, uint32_t* outputLength) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(SlotSKeyCnt(key)); rc != 0) {
        return rc;
    }
    if (outputLength == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    if (output == nullptr) {
        return FinalOnToken(lease, key, nullptr, outputLength);
    }
    KvWipedArray<kFinalBuffer> last;
    uint32_t n = last.size();
    const uint32_t rc = FinalOnToken(lease, key, last.data(), &n);
    return rc != 0 ? rc : KvGetReturnData(last.data(), n, output, outputLength);
}
