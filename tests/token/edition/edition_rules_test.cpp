// The edition's hook fillers as tables of their rules, and where the hook tables install them.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gmt0016/gmt0016.h"
#include "base/KvHooks.h"
#include "base/device/KvDevice.h"
#include "edition/KvEditionHooks.h"
#include "slot/hash/SlotSignInfo.h"

namespace {

// Only function addresses are compared and no hook is called. A filler that is written but not
// entered in its table, or entered in the wrong slot, fails here, while the other tests call the
// fillers directly and would still pass.
TEST(EditionHooks, TablesHoldTheEditionsFillers) {
    EXPECT_EQ(KvTokenHooks.slots.transmit, &KvEdRawTransmit);
    EXPECT_EQ(KvTokenHooks.slots.prepareInitToken, &KvEdRefreshHook);
    EXPECT_EQ(KvTokenHooks.slots.createAppValues, &KvEdCreateAppValues);
    EXPECT_EQ(KvSkfHooks.slots.keyGenPre, &KvEdSkfKeyGenPreHook);
    EXPECT_EQ(KvSkfHooks.slots.signDataPre, &KvEdSkfSignPreHook);
    EXPECT_EQ(KvSkfHooks.slots.loginCheck, &KvEdSkfLoginCheck);
    EXPECT_EQ(KvSkfHooks.slots.overrideError, &KvEdSkfOverrideError);
    EXPECT_EQ(KvSkfHooks.slots.checkWaitEventArgs, &KvEdCheckWaitEventArgs);
    EXPECT_EQ(KvSkfHooks.slots.checkEccKeyAlg, &KvEdCheckEccKeyAlg);
    EXPECT_EQ(KvSkfHooks.slots.createApp, &KvEdCreateAppLocked);
    EXPECT_EQ(KvSkfHooks.slots.prepareWrappedKey, &KvEdPrepareWrappedKey);
    EXPECT_EQ(KvSkfHooks.slots.markRawRsaOp, &KvEdMarkRawRsaOp);
    EXPECT_EQ(KvSlotHooks.slots.sm2SignParams, &KvEdSm2SignParams);
    EXPECT_EQ(KvSlotHooks.slots.uiVerifyPin, &KvEdUiVerifyPin);
    EXPECT_EQ(KvSlotHooks.slots.uiChangePin, &KvEdUiChangePin);
    EXPECT_EQ(KvSlotHooks.slots.signatureLength, &KvEdSignatureLength);
    EXPECT_EQ(KvSlotHooks.slots.uiOffOverride, &KvEdUiOffOverride);
    // Slots this edition leaves empty.
    EXPECT_EQ(KvSkfHooks.slots.signHashPre, nullptr);
    EXPECT_EQ(KvSkfHooks.slots.verifyPin, nullptr);
    EXPECT_EQ(KvTokenHooks.slots.tokenDisplayName, nullptr);
}

// The hook answers 1 and writes KV_ED_PIN_REFUSED when the operation's name is on its list and the
// low 16 bits of the code are 6984. In every other case it answers 0 and leaves the output alone,
// so the caller's own error stands.
TEST(EditionHooks, OverrideErrorTakesStatus6984OfFiveOperations) {
    struct Case {
        const char* name;
        uint32_t code;
        uint32_t answer;
    };
    const Case cases[] = {
        {"SKF_VerifyPIN", 0xE0616984, 1},
        {"SKF_VerifyPIN", 0x6984, 1},  // only the low 16 bits count
        {"SKF_VerifyPIN", 0xE0616983, 0},
        {"SKF_ChangePIN", 0xE0616984, 1},
        {"SKF_UnblockPIN", 0xE0616984, 1},
        {"SKF_DevAuth", 0xE0616984, 1},
        {"SKF_WaitForDevEvent", 0xE0616984, 1},
        {"KvSKF_VerifyPIN", 0xE0616984, 1},  // as the SKF layer names it
        {"KvSKF_DevAuth", 0xE0616984, 1},
        {"SKF_VerifyPIN ", 0xE0616984, 0},  // exact names only
        {"SKF_VerifyPin", 0xE0616984, 0},
        {"KvSKF_SKF_VerifyPIN", 0xE0616984, 0},
        {"SKF_GenRandom", 0xE0616984, 0},
        {"", 0xE0616984, 0},
        {nullptr, 0xE0616984, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name == nullptr ? "null" : c.name);
        SCOPED_TRACE(c.code);
        // A value the hook does not produce, so that the check below can tell an untouched output
        // from a written one.
        uint32_t returned = 0x12345678;
        EXPECT_EQ(KvEdSkfOverrideError(c.name, c.code, &returned), c.answer);
        EXPECT_EQ(returned, c.answer == 1 ? KV_ED_PIN_REFUSED : 0x12345678u);
    }
    // Name and code both match here, yet without a place for the new error the answer is 0.
    EXPECT_EQ(KvEdSkfOverrideError("SKF_VerifyPIN", 0x6984, nullptr), 0u);
}

TEST(EditionHooks, ArgumentChecksOfTheSkfOperations) {
    char name[16] = "KVTOKEN";
    // Seven characters and the terminator. The entry must accept a length above zero and refuse
    // zero even when the pointer is given.
    uint32_t length = 8;
    uint32_t zero = 0;
    uint32_t event = 0;
    struct Case {
        const char* what;
        uint32_t result;
    };
    // The hooks run while this table is being built, so each row already holds its result. The
    // outcome wanted for a row stands at the same index in expected; adding or moving a row means
    // doing the same there.
    const Case cases[] = {
        {"all given", KvEdCheckWaitEventArgs(name, &length, &event)},
        {"no name", KvEdCheckWaitEventArgs(nullptr, &length, &event)},
        {"no length", KvEdCheckWaitEventArgs(name, nullptr, &event)},
        {"length 0", KvEdCheckWaitEventArgs(name, &zero, &event)},
        {"no event", KvEdCheckWaitEventArgs(name, &length, nullptr)},
        {"SM2 signature, GM/T 0006 number", KvEdCheckEccKeyAlg(nullptr, 0x00020200)},
        {"SM2 signature, GM/T 0016 number", KvEdCheckEccKeyAlg(nullptr, 0x00020100)},
        {"SM2 key exchange", KvEdCheckEccKeyAlg(nullptr, 0x00020800)},
    };
    const uint32_t expected[] = {
        0, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR, 0,
        0, SAR_INVALIDPARAMERR};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(cases[i].what);
        // Rows 5 and 6 show that both numbers for the SM2 signature are accepted, and row 7 that
        // an SM2 algorithm of another purpose is not.
        EXPECT_EQ(cases[i].result, expected[i]);
    }
}

TEST(EditionHooks, FixedAnswers) {
    // Both outputs start at 7, so the 0 expected in a must have been written by the hook.
    uint32_t a = 7;
    uint32_t b = 7;
    EXPECT_EQ(KvEdCreateAppValues(1, "APP", &a, &b), 0u);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 259u);
    uint8_t buffer[16];
    uint32_t length = sizeof buffer;
    EXPECT_EQ(KvEdRefreshHook(1, nullptr, buffer, &length), 0xFFFFFFFFu) << "never formats";
    // Starting from 5 shows how the two flag hooks differ. The key generation hook overwrites the
    // word with 0, while the raw RSA one adds the top bit and keeps the rest: 5 becomes
    // 0x80000005.
    uint32_t flags = 5;
    EXPECT_EQ(KvEdSkfKeyGenPreHook(1, 2, 3, 1, 1, 2048, &flags), 0u);
    EXPECT_EQ(flags, 0u);
    flags = 5;
    EXPECT_EQ(KvEdMarkRawRsaOp(1, 2, 3, 1, nullptr, 0, &flags), 0u);
    EXPECT_EQ(flags, 0x80000005u);
    // Starts switched on, so the 0 afterwards is the hook's doing.
    uint32_t off = 1;
    EXPECT_EQ(KvEdUiOffOverride(&off), 0u);
    EXPECT_EQ(off, 0u) << "the UI is always used";
    EXPECT_EQ(KvEdSkfSignPreHook(1, 2, 3, 1, 4, 5), 0u);
}

TEST(EditionHooks, SignatureLengthsAndHashSizes) {
    uint32_t length = 0;
    // Sizes go in as bits and come out as bytes. For algorithm 1 the signature is as long as the
    // key, 2048 / 8 = 256; for algorithm 2 it is two numbers of the key's length, 2 * 32 = 64.
    EXPECT_EQ(KvEdSignatureLength(1, 1, 2048, 0, &length), 0u);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(KvEdSignatureLength(1, 2, 256, 0, &length), 0u);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(KvEdSignatureLength(1, 1, 1024, 0, &length), 0u);
    EXPECT_EQ(length, 128u);

    struct Case {
        uint32_t type;
        uint32_t block, state, digest;
    };
    // Columns are the type, then block, state and digest size in bytes. State and digest are
    // separate outputs because they can differ: type 0x80000004 keeps 64 bytes of state for a
    // 48-byte digest, so a state buffer must not be sized from the digest.
    const Case cases[] = {
        {0x80000001, 64, 16, 16},  {0x80000002, 64, 20, 20},  {0x80000003, 64, 32, 32},
        {0x80000004, 128, 64, 48}, {0x80000005, 128, 64, 64}, {0x80000006, 64, 32, 32},
        {0x80000007, 64, 36, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        uint32_t block = 0;
        uint32_t state = 0;
        uint32_t digest = 0;
        ASSERT_EQ(KvEdHashSizes(c.type, &block, &state, &digest), 0u);
        EXPECT_EQ(block, c.block);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(digest, c.digest);
        // Each output may be left out, and a known type still succeeds.
        EXPECT_EQ(KvEdHashSizes(c.type, nullptr, nullptr, nullptr), 0u);
    }
    // The first two values lie directly below and above the accepted range of 0x80000001 to
    // 0x80000007. The 0 and the all-ones value check that the high bits are compared too.
    for (const uint32_t bad : {0x80000000u, 0x80000008u, 0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        uint32_t block = 99;
        EXPECT_EQ(KvEdHashSizes(bad, &block, nullptr, nullptr), KV_ED_ERR_UNKNOWN_HASH);
        EXPECT_EQ(block, 99u) << "nothing written";
    }
}

// A container handle holds the container number in the upper 16 bits, then 8 bits of application
// and 8 of slot. Slot 3, application 2 and container 7 give 0x00070203, and the application handle
// is the lower half, 0x0203.
TEST(EditionHooks, HandlePacking) {
    struct Case {
        uint32_t slot, app, container, appHandle, cntHandle;
    };
    const Case cases[] = {
        {1, 0, 0, 0x0001, 0x00000001},
        {3, 2, 7, 0x0203, 0x00070203},
        {32, 255, 0xFFFF, 0xFF20, 0xFFFFFF20},
        {0x101, 0x102, 1, 0x0201, 0x00010201},  // slot and application are 8 bits each
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cntHandle);
        uint32_t handle = 0;
        KvEdMakeAppHandle(c.slot, c.app, &handle);
        EXPECT_EQ(handle, c.appHandle);
        KvEdMakeCntHandle(c.slot, c.app, c.container, &handle);
        EXPECT_EQ(handle, c.cntHandle);
        uint32_t slot = 0;
        uint32_t app = 0;
        uint32_t container = 0;
        KvEdSplitCntHandle(c.cntHandle, &slot, &app, &container);
        // Numbers wider than 8 bits are cut when packed, so splitting returns the low byte: slot
        // 0x101 comes back as 1. Without the cut it would spill into the application's bits.
        EXPECT_EQ(slot, c.slot & 0xFF);
        EXPECT_EQ(app, c.app & 0xFF);
        EXPECT_EQ(container, c.container);
        // A container handle can be passed where an application handle is expected, because the
        // lower 16 bits have the same layout.
        KvEdSplitAppHandle(c.cntHandle, &slot, nullptr);
        EXPECT_EQ(slot, c.slot & 0xFF);
    }
    // Null outputs must simply be skipped; there is no result to check beyond the calls returning.
    KvEdMakeAppHandle(1, 2, nullptr);
    KvEdSplitCntHandle(0x00070203, nullptr, nullptr, nullptr);
}

TEST(EditionHooks, Sm2SignParametersHashTheDataWithTheDefaultId) {
    SlotSignInfo info;
    // Filled with a non-zero pattern, so a field the hook forgets to set cannot pass as a zero it
    // meant to write.
    std::memset(&info, 0xA5, sizeof info);
    const uint8_t data[] = "to be signed";
    ASSERT_EQ(KvEdSm2SignParams(1, 0x80000006, data, sizeof data - 1, &info), 0u);
    EXPECT_EQ(info.hashCode, 0x80000006u);
    // The pointer itself is compared: info refers to the caller's bytes, so they must outlive it.
    EXPECT_EQ(info.data, data);
    // sizeof counts the terminator of the literal, and the 1 taken off leaves the 12 characters of
    // text.
    EXPECT_EQ(info.dataLen, sizeof data - 1);
    EXPECT_EQ(info.dataType, KV_SLOT_DATA_TYPE_HASH);
    EXPECT_EQ(info.paramValue, KV_SLOT_SIGN_NO_PARAM);
    EXPECT_EQ(info.unhashedLen, sizeof data - 1);
    EXPECT_EQ(info.addZ, 1u);
    // The id is read by its length, with no terminator assumed. It is the same default id OpenSSL
    // is given in the SM2 signature test, and addZ asks for it to be hashed in.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.signerId), info.signerIdLen),
              "1234567812345678");
    EXPECT_EQ(info.displayText[0], '\0');
    // Without a record to fill the hook must report an error, whichever code it picks.
    EXPECT_NE(KvEdSm2SignParams(1, 0x80000006, data, 1, nullptr), 0u);
}

}  // namespace
