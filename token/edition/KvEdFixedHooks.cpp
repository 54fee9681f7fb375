// The edition's hook fillers with fixed answers, its argument checks and the result override of
// the SKF operations.

#include <cstring>

#include "gmt0016/gmt0016.h"
#include "edition/KvEditionHooks.h"

namespace {

// Answers the edition's hooks without keeping state: results depend on the arguments and these
// constants alone. Most fillers write a fixed or computed value through an optional pointer and
// return 0, while the argument checks return SAR_INVALIDPARAMERR for what they refuse. The
// override is the one that reports 1, when it has replaced a result.
constexpr uint32_t kRefused = 0xFFFFFFFF;
constexpr uint32_t kAppValueB = 259;
constexpr uint32_t kRawRsaFlag = 0x80000000;
constexpr uint32_t kSm2KeyKind = 2;
constexpr uint32_t kStatusMask = 0xFFFF;
constexpr uint32_t kStatus6984 = 0x6984;

// The operations whose 6984 answer is reported as a refused PIN.
constexpr const char* kOverridden[] = {"SKF_WaitForDevEvent", "SKF_DevAuth", "SKF_ChangePIN",
                                       "SKF_VerifyPIN", "SKF_UnblockPIN"};
constexpr const char kLayerPrefix[] = "KvSKF_";

// Accepts both spellings of an operation: "SKF_VerifyPIN" matches whole, and "KvSKF_VerifyPIN"
// matches by the part after its six-character prefix. Null matches nothing.
bool IsOverridden(const char* operation) {
    if (operation == nullptr) {
        return false;
    }
    // The SKF layer names its operations "KvSKF_" + the SKF name without "SKF_".
    const size_t prefix = sizeof kLayerPrefix - 1;
    const bool layerName = std::strncmp(operation, kLayerPrefix, prefix) == 0;
    for (const char* name : kOverridden) {
        const char* bare = name + std::strlen("SKF_");
        // The prefix test has to come first: it proves that the name is at least that long, so
        // operation + prefix stays inside the string.
        if (std::strcmp(operation, name) == 0 ||
            (layerName && std::strcmp(operation + prefix, bare) == 0)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Refuses whatever is asked and leaves the output buffer and its length untouched.
uint32_t KvEdRefreshHook(uint32_t, const void*, uint8_t*, uint32_t*) {
    return kRefused;
}

uint32_t KvEdCreateAppValues(uint32_t, const char*, uint32_t* valueA, uint32_t* valueB) {
    if (valueA != nullptr) {
        *valueA = 0;
    }
    if (valueB != nullptr) {
        *valueB = kAppValueB;
    }
    return 0;
}

// Clears the caller's flags, unlike KvEdMarkRawRsaOp, which adds to them.
uint32_t KvEdSkfKeyGenPreHook(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                              uint32_t* flags) {
    if (flags != nullptr) {
        *flags = 0;
    }
    return 0;
}

uint32_t KvEdSkfSignPreHook(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return 0;
}

uint32_t KvEdSkfOverrideError(const char* operation, uint32_t code, uint32_t* returned) {
    // Only the low 16 bits are compared, so the status is found whatever base the error code
    // carries above it. On 0, *returned has not been written.
    if (returned == nullptr || (code & kStatusMask) != kStatus6984 || !IsOverridden(operation)) {
        return 0;
    }
    *returned = KV_ED_PIN_REFUSED;
    return 1;
}

uint32_t KvEdCheckWaitEventArgs(char* name, uint32_t* nameLen, uint32_t* event) {
    // The null tests stand before *nameLen is read; a name buffer of length 0 is refused too.
    return name != nullptr && nameLen != nullptr && event != nullptr && *nameLen != 0
               ? 0
               : SAR_INVALIDPARAMERR;
}

uint32_t KvEdCheckEccKeyAlg(void*, uint32_t algId) {
    return algId == KV_ED_SGD_SM2_1 || algId == KV_ED_SGD_SM2_1_GMT0016 ? 0 : SAR_INVALIDPARAMERR;
}

uint32_t KvEdMarkRawRsaOp(uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t,
                          uint32_t* flags) {
    if (flags != nullptr) {
        *flags |= kRawRsaFlag;
    }
    return 0;
}

uint32_t KvEdSignatureLength(uint32_t, uint32_t keyKind, uint32_t keyBits, uint32_t,
                             uint32_t* length) {
    // A 256-bit SM2 key gives 64 bytes, a 2,048-bit key of another kind 256.
    if (length != nullptr) {
        // An SM2 signature is r and s.
        *length = keyKind == kSm2KeyKind ? keyBits / 8 * 2 : keyBits / 8;
    }
    return 0;
}

uint32_t KvEdUiOffOverride(uint32_t* uiOff) {
    // This edition always uses the UI.
    if (uiOff != nullptr) {
        *uiOff = 0;
    }
    return 0;
}
