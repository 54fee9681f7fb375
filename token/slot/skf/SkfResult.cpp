// Internal result codes to GM/T 0016 codes at the exit of every SKF call.

#include "slot/skf/SkfResult.h"

#include "platform/base/KvResult.h"
#include "base/KvHooks.h"

namespace {

constexpr uint32_t kSarFamilyMask = 0xFF000000;
constexpr uint32_t kSarFamily = 0x0A000000;
// The low four bits of a wrong-PIN answer are the tries left.
constexpr uint32_t kTriesMask = 0xF;

struct CodeMap {
    uint32_t internal;
    ULONG sar;
};

constexpr CodeMap kResultMap[] = {
    {KV_ERR_SLOT_NOT_SUPPORTED, SAR_NOTSUPPORTYETERR},
    {KV_ERR_SLOT_BAD_HANDLE, SAR_INVALIDHANDLEERR},
    {KV_ERR_SLOT_BAD_ARG, SAR_INVALIDPARAMERR},
    {KV_ERR_DEV_NOT_READY, SAR_NOTINITIALIZEERR},
    {KV_ERR_SLOT_NO_MEMORY, SAR_MEMORYERR},
    {KV_ERR_SLOT_UI_TIMEOUT, SAR_TIMEOUTERR},
    {KV_ERR_INVALID_LENGTH, SAR_INDATALENERR},
    {KV_ERR_INVALID_DATA, SAR_INDATAERR},
    {KV_ERR_BUFFER_TOO_SMALL, SAR_BUFFER_TOO_SMALL},
    // The slot layer's short output buffers, with the needed length written back.
    {KV_ERR_TOK_ARRAY_SMALL, SAR_BUFFER_TOO_SMALL},
    {KV_ERR_TOK_CANCELLED, SKF_ERR_CANCELLED},
    // A token pulled out under an open handle: the slot has no device any more, or the device
    // layer finds its USB handle gone and cannot open it again.
    {KV_ERR_SLOT_NO_DEVICE, SAR_DEVICE_REMOVED},
    {KV_ERR_DEV_NO_DEVICE, SAR_DEVICE_REMOVED},
    {KV_ERR_DEV_OPEN, SAR_DEVICE_REMOVED},
    // The token is there, in use by another program beyond the wait: a time-out, not a removal.
    {KV_ERR_DEV_BUSY, SAR_TIMEOUTERR},
    // A call that needs the user's login where neither the token holds it nor a cached PIN may
    // give it back (none, or one the token refused: the PIN was set elsewhere).
    {KV_ERR_SLOT_NO_CACHED_PIN, SAR_USER_NOT_LOGGED_IN},
    {KV_ERR_SW_NOT_LOGGED_IN, SAR_USER_NOT_LOGGED_IN},
    // The container's key pair was replaced on the token where the user's cache did not see it:
    // the key whose public part the application read is gone (the next call signs with the new
    // one).
    {KV_ERR_TOK_KEY_CHANGED, SAR_KEYNOTFOUNTERR},
};

bool IsPinBlocked(uint32_t code) {
    return code == KV_ERR_PIN_BLOCKED || code == KV_ERR_PIN_WRONG_BASE;
}

bool IsPinWrong(uint32_t code) {
    return code > KV_ERR_PIN_WRONG_BASE && code <= (KV_ERR_PIN_WRONG_BASE | kTriesMask);
}

}  // namespace

ULONG SkfMapResult(uint32_t code) {
    if (code == KV_OK || (code & kSarFamilyMask) == kSarFamily) {
        return code;
    }
    if (IsPinBlocked(code)) {
        return SAR_PIN_LOCKED;
    }
    if (IsPinWrong(code)) {
        return SAR_PIN_INCORRECT;
    }
    for (const CodeMap& row : kResultMap) {
        if (row.internal == code) {
            return row.sar;
        }
    }
    return SAR_FAIL;
}

ULONG SkfPinResult(uint32_t code, ULONG* retryCount) {
    if (retryCount != nullptr && IsPinBlocked(code)) {
        *retryCount = 0;
    } else if (retryCount != nullptr && IsPinWrong(code)) {
        *retryCount = code & kTriesMask;
    }
    return SkfMapResult(code);
}

ULONG SkfReturn(const char* name, uint32_t code, SkfLockState* state) {
    SkfHandleUnlock(state);
    if (KvSkfHooks.slots.overrideError != nullptr) {
        uint32_t returned = code;
        if (KvSkfHooks.slots.overrideError(name, code, &returned) == 1) {
            return returned;
        }
    }
    return SkfMapResult(code);
}
