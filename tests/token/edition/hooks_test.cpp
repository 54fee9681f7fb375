/*
 * Pins the binary layout of the five hook tables and checks which functions are installed in them.
 * The layout part runs at compile time: KV_SLOT_AT turns each line into a static assertion, so a
 * moved, added or removed member stops the build before any test runs. The tests then read the
 * linked tables themselves, comparing their size words with the layout and a few slots with the
 * edition's fillers or with null. A change to a table in the header therefore has to be matched
 * both in the position list and in the size test.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "base/KvHooks.h"
#include "edition/KvEditionHooks.h"

namespace {

// Every caller addresses a slot by its position: slot n sits at byte 8 + 8n of its table.
#define KV_SLOT_AT(Table, member, n)                                                      \
    static_assert(                                                                        \
        offsetof(Table, slots) + offsetof(decltype(Table::slots), member) == 8 + 8 * (n), \
        #Table " slot " #n)

// The 8 bytes ahead of slot 0 belong to the table's header, and a slot takes 8 bytes, so the
// positions hold only for a build with 8-byte pointers.
KV_SLOT_AT(KvProfileHookTable, getEditionProfile, 0);
KV_SLOT_AT(KvProfileHookTable, fillTokenDriverType1, 1);
KV_SLOT_AT(KvProfileHookTable, fillTokenDriverType2, 2);
// The placeholder is the last slot here, so no later member depends on it, but the table size
// does: without it the size would be 32 and not 40.
KV_SLOT_AT(KvProfileHookTable, unused3, 3);

// As an example, getRandom at position 2 must lie at byte 8 + 8 * 2 = 24; a member inserted before
// it would move it to 32 and break the build.
KV_SLOT_AT(KvTokenHookTable, transmit, 0);
KV_SLOT_AT(KvTokenHookTable, getSerialNumber, 1);
KV_SLOT_AT(KvTokenHookTable, getRandom, 2);
KV_SLOT_AT(KvTokenHookTable, encodePin, 3);
KV_SLOT_AT(KvTokenHookTable, buildVerifyPinApdu, 4);
KV_SLOT_AT(KvTokenHookTable, buildChangePinApdu, 5);
KV_SLOT_AT(KvTokenHookTable, prepareInitToken, 6);
KV_SLOT_AT(KvTokenHookTable, tokenDisplayName, 7);
KV_SLOT_AT(KvTokenHookTable, createAppValues, 8);
KV_SLOT_AT(KvTokenHookTable, getProfilePair, 9);
KV_SLOT_AT(KvTokenHookTable, uiCountdown, 10);
KV_SLOT_AT(KvTokenHookTable, getDefaultAppParam, 11);

KV_SLOT_AT(KvP11HookTable, makeKeyId, 0);
KV_SLOT_AT(KvP11HookTable, keyGenPolicy, 1);
KV_SLOT_AT(KvP11HookTable, decryptPolicy, 2);
KV_SLOT_AT(KvP11HookTable, importPolicy, 3);
KV_SLOT_AT(KvP11HookTable, signPolicy, 4);
KV_SLOT_AT(KvP11HookTable, mapReturnCode, 5);
KV_SLOT_AT(KvP11HookTable, initToken, 6);
KV_SLOT_AT(KvP11HookTable, findKeyContainer, 7);
KV_SLOT_AT(KvP11HookTable, findObjectContainer, 8);
KV_SLOT_AT(KvP11HookTable, importContainer, 9);
KV_SLOT_AT(KvP11HookTable, afterImport, 10);
KV_SLOT_AT(KvP11HookTable, checkSameContainer, 11);
KV_SLOT_AT(KvP11HookTable, appIdToName, 12);
KV_SLOT_AT(KvP11HookTable, labelToAppName, 13);
KV_SLOT_AT(KvP11HookTable, objectKind, 14);
KV_SLOT_AT(KvP11HookTable, listMappedFiles, 15);
KV_SLOT_AT(KvP11HookTable, labelToFileName, 16);
KV_SLOT_AT(KvP11HookTable, keyObjectLabel, 17);
KV_SLOT_AT(KvP11HookTable, fileNameToLabel, 18);
KV_SLOT_AT(KvP11HookTable, login, 19);
KV_SLOT_AT(KvP11HookTable, importKeyPair, 20);
KV_SLOT_AT(KvP11HookTable, signHash, 21);
KV_SLOT_AT(KvP11HookTable, adjustLibraryInfo, 22);
KV_SLOT_AT(KvP11HookTable, defaultAppName, 23);

KV_SLOT_AT(KvSkfHookTable, keyGenPre, 0);
KV_SLOT_AT(KvSkfHookTable, signDataPre, 1);
KV_SLOT_AT(KvSkfHookTable, signHashPre, 2);
KV_SLOT_AT(KvSkfHookTable, loginCheck, 3);
KV_SLOT_AT(KvSkfHookTable, overrideError, 4);
KV_SLOT_AT(KvSkfHookTable, sessionKeyPre, 5);
KV_SLOT_AT(KvSkfHookTable, checkPinLength, 6);
KV_SLOT_AT(KvSkfHookTable, checkWaitEventArgs, 7);
KV_SLOT_AT(KvSkfHookTable, checkEccKeyAlg, 8);
KV_SLOT_AT(KvSkfHookTable, verifyPin, 9);
KV_SLOT_AT(KvSkfHookTable, createApp, 10);
KV_SLOT_AT(KvSkfHookTable, prepareWrappedKey, 11);
KV_SLOT_AT(KvSkfHookTable, markRawRsaOp, 12);

KV_SLOT_AT(KvSlotHookTable, afterInit, 0);
KV_SLOT_AT(KvSlotHookTable, beforeFinal, 1);
KV_SLOT_AT(KvSlotHookTable, beforeInitToken, 2);
KV_SLOT_AT(KvSlotHookTable, afterInitToken, 3);
KV_SLOT_AT(KvSlotHookTable, beforeCntCreate, 4);
KV_SLOT_AT(KvSlotHookTable, beforeCntDelete, 5);
KV_SLOT_AT(KvSlotHookTable, beforeCertWrite, 6);
KV_SLOT_AT(KvSlotHookTable, afterCertWrite, 7);
KV_SLOT_AT(KvSlotHookTable, sm2SignParams, 8);
KV_SLOT_AT(KvSlotHookTable, beforeSignHash, 9);
KV_SLOT_AT(KvSlotHookTable, beforeVerify, 10);
KV_SLOT_AT(KvSlotHookTable, getOpPolicy, 11);
KV_SLOT_AT(KvSlotHookTable, getProfileSwitch, 12);
KV_SLOT_AT(KvSlotHookTable, uiVerifyPin, 13);
KV_SLOT_AT(KvSlotHookTable, uiChangePin, 14);
// This placeholder keeps signatureLength at byte 8 + 8 * 16 = 136. Deleting it would shift that
// slot and those after it down by 8, and unused18 does the same for uiOffOverride.
KV_SLOT_AT(KvSlotHookTable, unused15, 15);
KV_SLOT_AT(KvSlotHookTable, signatureLength, 16);
KV_SLOT_AT(KvSlotHookTable, afterCntCreate, 17);
KV_SLOT_AT(KvSlotHookTable, unused18, 18);
KV_SLOT_AT(KvSlotHookTable, uiOffOverride, 19);

TEST(HookTables, SizeWordsHoldTheTableSizes) {
    // Each size is 8 plus 8 per slot: 4 slots give 40, 12 give 104, 24 give 200, 13 give 112 and
    // 20 give 168. A slot appended at the end passes the position checks above and is caught only
    // here.
    EXPECT_EQ(40u, KvProfileHooks.size);
    EXPECT_EQ(104u, KvTokenHooks.size);
    EXPECT_EQ(200u, KvP11Hooks.size);
    EXPECT_EQ(112u, KvSkfHooks.size);
    EXPECT_EQ(168u, KvSlotHooks.size);
}

TEST(HookTables, ProfileFillersAreInstalled) {
    // Comparing addresses shows that the linked table really holds the edition's function, which a
    // call with a plausible result would not prove.
    EXPECT_EQ(&KvGetEditionProfile, KvProfileHooks.slots.getEditionProfile);
    EXPECT_EQ(&KvEdCheckPinLength, KvSkfHooks.slots.checkPinLength);
    EXPECT_EQ(&KvEdGetOpPolicy, KvSlotHooks.slots.getOpPolicy);
    EXPECT_EQ(&KvEdGetProfileSwitch, KvSlotHooks.slots.getProfileSwitch);
    // Slots that this edition leaves empty stay empty.
    EXPECT_EQ(nullptr, KvProfileHooks.slots.fillTokenDriverType1);
    EXPECT_EQ(nullptr, KvP11Hooks.slots.mapReturnCode);
    EXPECT_EQ(nullptr, KvSlotHooks.slots.afterInit);
}

}  // namespace
