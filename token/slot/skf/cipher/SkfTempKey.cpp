/*
 * Runs symmetric operations on a session key held by the token. SkfTempKey::Import has to succeed
 * before Run, because Run starts the operation on the stored key number; SkfSKeyWhole then sends
 * the data through SkfSKeyFeed and closes with Final. Slot results on that path are turned into
 * SKF codes, and the first failure ends the sequence.
 */
#include "slot/skf/cipher/SkfTempKey.h"

#include <algorithm>

#include "platform/base/KvResult.h"
#include "slot/keys/SlotKeys.h"
#include "slot/skf/SkfResult.h"

namespace {

// The size of the pieces of a long run: a whole number of blocks of every cipher.
constexpr uint32_t kFeedPiece = 4096;

}  // namespace

SkfTempKey::~SkfTempKey() {
    // Zero stands for no key loaded, so an object that never imported one destroys nothing.
    if (key_ != 0) {
        (void)SlotCall_SKeyDestroy(key_);
    }
}

uint32_t SkfTempKey::Import(uint32_t handle, uint32_t symmAlg, uint32_t mode, const uint8_t* key,
                            uint32_t length) {
    SlotSKeyImportRecord record{};
    record.size = KV_SLOT_SKEY_RECORD_SIZE;
    record.kind = KV_SLOT_SKEY_PLAIN;
    record.symmAlg = symmAlg;
    record.mode = mode;
    return SkfFromSlot(SlotCall_SKeyImport(handle, &record, key, length, &key_));
}

uint32_t SkfTempKey::Run(const SlotCipherParams& params, const uint8_t* input, uint32_t length,
                         uint8_t* output, uint32_t* outLength) {
    const uint32_t rc = SkfFromSlot(SlotCall_SKeyOperationInit(key_, &params));
    return rc == KV_OK ? SkfSKeyWhole(key_, input, length, output, outLength) : rc;
}

uint32_t SkfSKeyFeed(uint64_t key, const uint8_t* input, uint32_t length, uint8_t* output,
                     uint32_t* outLength, uint32_t carried) {
    // The sum is taken in 64 bits so that a length near the 32-bit limit cannot wrap and pass the
    // capacity test.
    if (output == nullptr || outLength == nullptr || length <= kFeedPiece ||
        *outLength < uint64_t{length} + carried) {
        return SkfFromSlot(SlotCall_SKeyOperationUpdate(key, input, length, output, outLength));
    }
    uint32_t produced = 0;
    for (uint32_t done = 0; done < length;) {
        // A run of 10000 bytes goes as 4096, 4096 and 1808.
        const uint32_t piece = std::min(kFeedPiece, length - done);
        // Carries the remaining capacity in and this piece's output length out, so it is set anew
        // on each pass.
        uint32_t room = *outLength - produced;
        const uint32_t rc = SkfFromSlot(
            SlotCall_SKeyOperationUpdate(key, input + done, piece, output + produced, &room));
        if (rc != KV_OK) {
            return rc;
        }
        produced += room;
        done += piece;
    }
    *outLength = produced;
    return KV_OK;
}

uint32_t SkfSKeyWhole(uint64_t key, const uint8_t* input, uint32_t length, uint8_t* output,
                      uint32_t* outLength) {
    uint32_t first = *outLength;
    // Carried is 0 because the caller must have only just started the operation.
    uint32_t rc = SkfSKeyFeed(key, input, length, output, &first, 0);
    if (rc != KV_OK) {
        return rc;
    }
    // Final may use only the space that the update left.
    uint32_t last = *outLength - first;
    rc = SkfFromSlot(SlotCall_SKeyOperationFinal(key, output + first, &last));
    if (rc == KV_OK) {
        *outLength = first + last;
    }
    return rc;
}

SlotCipherParams SkfCipherParams(uint32_t symmAlg, uint32_t encrypt, uint32_t mode,
                                 uint32_t padding) {
    SlotCipherParams params{};
    params.symmAlg = symmAlg;
    params.encrypt = encrypt;
    params.mode = mode;
    params.padding = padding;
    return params;
}
