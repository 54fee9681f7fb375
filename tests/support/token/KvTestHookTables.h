#pragma once
// Hook tables for test programs below the slot layer, which link only the layers under test and
// so cannot take the token library's tables (token/lib/KvHookTables.cpp, which name the fillers
// of every layer). A program defines its tables once, with one of the macros below at namespace
// scope in one of its sources:
//   KV_TEST_BASE_HOOK_TABLES(opPolicy)          the base layer's fillers (profile, PIN length,
//                                               profile switch), `opPolicy` in KvSlotHooks slot 11
//   KV_TEST_DRIVER_HOOK_TABLES(prepareInitToken) those and the token driver's (its table, serial
//                                               number, random, PIN commands, fingerprint UI),
//                                               `prepareInitToken` in KvTokenHooks slot 6
//                                               (KvTestDriverHookTables.h)
// Every other slot is empty, as the contracts in KvHooks.h describe.

#include "base/KvEditionProfile.h"
#include "base/KvHooks.h"

namespace kv_test_hooks {

constexpr KvSkfHookSlots SkfSlots() {
    KvSkfHookSlots slots{};
    slots.checkPinLength = KvEdCheckPinLength;
    return slots;
}

constexpr KvSlotHookSlots SlotSlots(decltype(KvSlotHookSlots::getOpPolicy) opPolicy) {
    KvSlotHookSlots slots{};
    slots.getOpPolicy = opPolicy;
    slots.getProfileSwitch = KvEdGetProfileSwitch;
    return slots;
}

}  // namespace kv_test_hooks

#define KV_TEST_HOOK_TABLES(profileSlots, tokenSlots, opPolicy)                            \
    const KvProfileHookTable KvProfileHooks = {sizeof(KvProfileHookTable), profileSlots};  \
    const KvTokenHookTable KvTokenHooks = {sizeof(KvTokenHookTable), tokenSlots};          \
    const KvP11HookTable KvP11Hooks = {sizeof(KvP11HookTable), {}};                        \
    const KvSkfHookTable KvSkfHooks = {sizeof(KvSkfHookTable), kv_test_hooks::SkfSlots()}; \
    const KvSlotHookTable KvSlotHooks = {sizeof(KvSlotHookTable),                          \
                                         kv_test_hooks::SlotSlots(opPolicy)}

#define KV_TEST_BASE_HOOK_TABLES(opPolicy)                                                        \
    KV_TEST_HOOK_TABLES((KvProfileHookSlots{KvGetEditionProfile, nullptr, nullptr, nullptr}), {}, \
                        opPolicy)
