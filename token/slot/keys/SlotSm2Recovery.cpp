// The SM2 cipher-text recovery step.

#include "slot/keys/SlotSm2Recovery.h"

#include <cstring>

#include "platform/base/KvResult.h"
#include "slot/pin/SlotPin.h"

namespace {

constexpr uint32_t kC1 = 64;
constexpr uint32_t kC3 = 32;
constexpr uint32_t kAllowFingerprint = 1;

}  // namespace

bool SlotSm2RecoveryApplies(uint32_t tokenResult, uint32_t length) {
    // Not being logged in is the caller's to handle: the token said so plainly.
    return tokenResult != 0 && tokenResult != KV_ERR_SLOT_NOT_LOGGED_IN &&
           length >= KV_SLOT_SM2_CIPHER_FIXED;
}

bool SlotSm2Reorder(const uint8_t* input, uint32_t length, KvWipedBytes* out) {
    if (input == nullptr || length < KV_SLOT_SM2_CIPHER_FIXED || !KvWipedResize(out, length)) {
        return false;
    }
    const uint32_t c2 = length - kC1 - kC3;
    uint8_t* o = out->data();
    memcpy(o, input, kC1);
    memcpy(o + kC1, input + kC1 + c2, kC3);
    memcpy(o + kC1 + kC3, input + kC1, c2);
    return true;
}

uint32_t SlotSm2RecoveryLogin(KvAppHandle appHandle) {
    return SlotCachePinVerifyEx(KvRaw(appHandle), kAllowFingerprint);
}
