// Edition fillers of the SKF hooks that go to the slot layer: the cached login before a private
// key is used, application creation under the device's lock parameter, and a wrapped session
// key turned into what the token imports.

#include <cstring>

#include "platform/base/KvMem.h"
#include "edition/KvEditionHooks.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/keys/SlotSKeyRecords.h"
#include "slot/pin/SlotPin.h"
#include "slot/skf/SkfConvert.h"
#include "slot/store/SlotStore.h"

namespace {

constexpr uint32_t kTryFingerprint = 1;
constexpr uint32_t kLocked = 1;
constexpr uint32_t kUnlocked = 0;
constexpr uint32_t kRsa = 0;

uint32_t SetLock(uint32_t device, uint32_t value) {
    uint8_t word[sizeof value];
    std::memcpy(word, &value, sizeof value);
    return SlotCall_SetParamEx(device, KV_SLOT_PARAM_EXT_CMD_MODE, word, sizeof word, 0).code();
}

// Frees the output unless it was handed over.
struct OutputOwner {
    uint8_t* bytes = nullptr;
    ~OutputOwner() { KvMemFree(reinterpret_cast<void**>(&bytes)); }
    // Clearing the member leaves the destructor nothing to free; from here the buffer belongs to
    // whoever takes the pointer.
    uint8_t* Release() {
        uint8_t* out = bytes;
        bytes = nullptr;
        return out;
    }
};

}  // namespace

uint32_t KvEdSkfLoginCheck(uint32_t, uint32_t app, uint32_t) {
    // The cached login goes by the application handle alone, and the slot layer's code is returned
    // unmapped.
    return SlotCall_CachePinVerifyEx(app, kTryFingerprint).code();
}

uint32_t KvEdCreateAppLocked(uint32_t device, const char* name, const char* adminPin,
                             uint32_t adminPinLen, uint32_t adminRetries, const char* userPin,
                             uint32_t userPinLen, uint32_t userRetries, uint32_t rights,
                             uint32_t* app) {
    // The lock parameter must be set before the application is created; if that fails, nothing is
    // created and there is nothing to unlock.
    uint32_t rc = SetLock(device, kLocked);
    if (rc != 0) {
        return rc;
    }
    // The result stays in rc across the unlock, which runs whether or not creation succeeded, so
    // the caller gets creation's own code.
    rc = SlotCall_AppCreate(device, name, reinterpret_cast<const uint8_t*>(adminPin), adminPinLen,
                            adminRetries, reinterpret_cast<const uint8_t*>(userPin), userPinLen,
                            userRetries, rights, app)
             .code();
    (void)SetLock(device, kUnlocked);
    return rc;
}

uint32_t KvEdPrepareWrappedKey(uint32_t, uint32_t, uint32_t container, const void* params,
                               const uint8_t* wrapped, uint32_t length, uint8_t** out,
                               uint32_t* outLen) {
    if (params == nullptr || wrapped == nullptr || length == 0 || out == nullptr ||
        outLen == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // The container's information tells which algorithm the wrapping key pair has, and so which
    // form the wrapped key arrived in.
    SlotCntInfo info{};
    uint32_t rc = SlotCall_CntGetInfo(container, &info).code();
    if (rc != 0) {
        return rc;
    }
    const auto* import = static_cast<const SlotSKeyImportRecord*>(params);
    // Any keySpec other than signing selects the exchange pair.
    const SlotCntSideInfo* side = SlotCntInfoSide(
        info, import->keySpec == KV_SLOT_KEY_SIGNING ? KV_SLOT_KEY_SIGNING : KV_SLOT_KEY_EXCHANGE);
    // Owns the buffer until the end, so a failed conversion frees it and leaves the caller's
    // outputs unwritten.
    OutputOwner output;
    if (KvMemAlloc(reinterpret_cast<void**>(&output.bytes), nullptr, length) != 0) {
        return KV_ERR_NO_MEMORY;
    }
    // An RSA cipher is copied as it is and keeps this length. An ECC blob shrinks, as 164 bytes
    // before the cipher become 96: with a 16-byte cipher, 180 bytes become 112, so a buffer of the
    // input's length is enough.
    uint32_t n = length;
    if (side->algorithm == kRsa) {
        std::memcpy(output.bytes, wrapped, length);
    } else if ((rc = SkfEccCipherBlobToRaw(reinterpret_cast<const ECCCIPHERBLOB*>(wrapped), length,
                                           output.bytes, &n)) != 0) {
        return rc;
    }
    *out = output.Release();
    *outLen = n;
    return 0;
}
