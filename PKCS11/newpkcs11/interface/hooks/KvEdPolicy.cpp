// The PIN policy before private-key operations, and signing under it.

#include <cstring>

#include "p11/hooks/KvEdP11Hooks.h"
#include "p11/types/KvP11Types.h"
#include "platform/base/KvResult.h"
#include "base/KvHooks.h"
#include "slot/KvSlotTokenInfo.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/hash/SlotHash.h"
#include "slot/pin/SlotPin.h"
#include "slot/store/SlotStore.h"

namespace {

// The user PIN is still the initial PIN and must be changed first.
constexpr uint32_t kPinToBeChanged = 0x60606001;
// This bit is consulted only when the token info carries the state word kStateWordOld; for other
// state words the PIN info decides.
constexpr uint32_t kTokenFlagPinToBeChanged = 0x00080000;
constexpr uint32_t kStateWordOld = 1;
constexpr uint32_t kOpKeyGen = 1;
constexpr uint32_t kOpDecrypt = 2;
constexpr uint32_t kOpSignType1 = 3;
constexpr uint32_t kOpSignOther = 4;
constexpr uint32_t kOpImport = 8;
constexpr uint32_t kKeyClassByNameParam = 5;  // byte offset in parameter block 0

// Keeps the low byte of a handle as the slot number and drops the rest, so 0x0103 gives slot 3.
uint32_t SlotOf(uint32_t handle) {
    return handle & 0xFF;
}

// The profile's policy of an operation: value preset to 2 (always ask), flag to 1 (tell the user
// to change an initial PIN first), as the slot layer's policy hook leaves them.
uint32_t AskPolicy(uint32_t slot, uint32_t operation, uint32_t* value, uint32_t* flag) {
    // With no hook registered the operation fails with KV_ERR_NO_HOOK instead of running under the
    // presets below.
    if (KvSlotHooks.slots.getOpPolicy == nullptr)
        return KV_ERR_NO_HOOK;
    *value = 2;
    *flag = 1;
    return KvSlotHooks.slots.getOpPolicy(SlotOf(slot), operation, value, flag, nullptr);
}

// Whether the user must change an initial PIN before the operation.
uint32_t CheckInitialPin(uint32_t slot, uint32_t app, uint32_t operation) {
    uint32_t value = 0;
    uint32_t flag = 0;
    uint32_t rv = AskPolicy(slot, operation, &value, &flag);
    // When the policy does not ask for the initial-PIN rule, rv is 0 here and the token is not
    // queried at all.
    if (rv != 0 || flag != 1)
        return rv;
    BlkTokenInfoTag info{};
    rv = SlotCall_GetTokenInfo(SlotOf(slot), &info).code();
    if (rv != 0)
        return rv;
    // With this state word the token flag alone settles the question, and SlotCall_GetPinInfo is
    // not called.
    if (info.cacheState == kStateWordOld)
        return (info.flags & kTokenFlagPinToBeChanged) != 0 ? kPinToBeChanged : 0;
    uint32_t isDefault = 0;
    rv = SlotCall_GetPinInfo(app, 1, nullptr, nullptr, &isDefault).code();
    if (rv != 0)
        return rv;
    return isDefault != 0 ? kPinToBeChanged : 0;
}

}  // namespace

// The policy is read twice: here for value, and again inside CheckInitialPin for flag. The
// initial-PIN rule comes first, so a PIN that must be changed returns kPinToBeChanged before the
// cached PIN is tried. After that, only value 1 leads to a check of the cached PIN.
uint32_t KvEdCheckOpPolicy(uint32_t slot, uint32_t app, uint32_t operation) {
    uint32_t value = 0;
    uint32_t flag = 0;
    uint32_t rv = AskPolicy(slot, operation, &value, &flag);
    if (rv != 0)
        return rv;
    rv = CheckInitialPin(slot, app, operation);
    if (rv != 0)
        return rv;
    return value == 1 ? SlotCall_CachePinVerifyEx(app, 1).code() : 0;
}

uint32_t KvEdKeyGenPolicy(uint32_t slot, uint32_t app, uint32_t container, uint32_t,
                          uint32_t algKind, uint32_t, uint32_t* keyClass) {
    uint32_t rv = KvEdCheckOpPolicy(slot, app, kOpKeyGen);
    if (rv != 0)
        return rv;
    // This default by algorithm stands unless the parameter block turns on classes by container
    // name and the name carries a known prefix.
    uint32_t cls = algKind == 1 ? 7 : 6;
    uint8_t params[KV_SLOT_PARAM_BLOCK_SIZE] = {};
    uint32_t length = sizeof(params);
    // A block that cannot be read counts as all zeros, which makes byName 0 and keeps the default
    // class. Clearing it also discards anything a failed call may have written.
    if (SlotCall_GetParamEx(SlotOf(slot), KV_SLOT_PARAM_BLOCK, params, &length, 0) != 0)
        memset(params, 0, sizeof(params));
    uint32_t byName = 0;
    // The offset is 5, not a multiple of four, so the value is copied out instead of being read
    // through a uint32_t pointer.
    memcpy(&byName, params + kKeyClassByNameParam, sizeof(byName));
    if (byName == 1) {
        SlotCntInfo info{};
        rv = SlotCall_CntGetInfo(container, &info).code();
        if (rv != 0)
            return rv;
        // The prefix overrides the algorithm: with algKind 1, a name starting with "@1" gives 5
        // instead of 7. A name with none of the three prefixes keeps the default.
        if (strncmp(info.name, "@1", 2) == 0)
            cls = 5;
        else if (strncmp(info.name, "@2", 2) == 0)
            cls = 6;
        else if (strncmp(info.name, "@3", 2) == 0)
            cls = 7;
    }
    *keyClass = cls;
    return 0;
}

uint32_t KvEdDecryptPolicy(uint32_t slot, uint32_t app, uint32_t, uint32_t) {
    return KvEdCheckOpPolicy(slot, app, kOpDecrypt);
}

uint32_t KvEdImportPolicy(uint32_t slot, uint32_t app, uint32_t, uint32_t) {
    return KvEdCheckOpPolicy(slot, app, kOpImport);
}

uint32_t KvEdSignPolicy(uint32_t slot, uint32_t app, uint32_t, uint32_t, uint32_t,
                        uint32_t hashHandle) {
    // The data type held by the hash object, not the hashId argument, chooses between the two
    // signing operations: type 1 asks for operation 3, all others for 4.
    uint32_t dataType = 0;
    const uint32_t rv = SlotCall_HashGetDataType(hashHandle, &dataType).code();
    if (rv != 0)
        return rv;
    return KvEdCheckOpPolicy(slot, app, dataType == 1 ? kOpSignType1 : kOpSignOther);
}

uint32_t KvEdSignHash(uint32_t slot, uint32_t app, uint32_t container, uint32_t keySpec,
                      uint32_t hashId, uint32_t hashHandle, uint8_t* signature,
                      uint32_t* signatureLen) {
    // A size query signs nothing, so it asks for no PIN.
    if (signature != nullptr && KvP11Hooks.slots.signPolicy != nullptr) {
        // The policy is reached through the hook table, so the function registered there applies,
        // which need not be KvEdSignPolicy.
        const uint32_t rv =
            KvP11Hooks.slots.signPolicy(slot, app, container, keySpec, hashId, hashHandle);
        if (rv != 0)
            return rv;
    }
    // The call works on a copy of the length, so a failed signature leaves the caller's value as
    // it was. signatureLen must not be null, even for a size query.
    uint32_t n = *signatureLen;
    const uint32_t rv = SlotCall_CntSignHash(container, keySpec, hashHandle, signature, &n).code();
    if (rv == 0)
        *signatureLen = n;
    return rv;
}
