// The edition's fillers that go to the slot layer, on the virtual token: the plain transmit,
// application creation under the lock parameter, the cached login check and the wrapped key
// prepared for import.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/KvMem.h"
#include "SlotFixture.h"
#include "base/device/KvDevice.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "edition/KvEditionHooks.h"
#include "gmt0016/gmt0016.h"
#include "slot/keys/SlotSKeyRecords.h"
#include "slot/pin/SlotPin.h"
#include "slot/store/SlotStore.h"

namespace KvSlotTest {
namespace {

constexpr const char* kUser = "12345678";
constexpr const char* kAdmin = "87654321";

class EditionSlotTest : public CSlotTest {
protected:
    // A fatal assertion in the base SetUp only returns from that function, so its outcome is asked
    // for here; otherwise StartClient would run on a half-built fixture.
    void SetUp() override {
        CSlotTest::SetUp();
        if (!HasFatalFailure()) {
            ASSERT_NE(StartClient(), 0u);
        }
    }
    // Both PIN lengths are passed as 8, the character count of kAdmin and kUser, so changing
    // either constant means changing its length here. The result is returned unchecked because one
    // test expects a creation to fail.
    uint32_t CreateApp(const char* name, uint32_t* app) {
        return KvEdCreateAppLocked(slot_, name, kAdmin, 8, 10, kUser, 8, 10, 0xFF, app);
    }
    uint32_t ExtCmdMode() {
        // If the lookup leaves ctx null the helper answers 0xFFFFFFFF, which cannot pass for a
        // cleared mode of 0.
        BlkTokenCtxTag* ctx = nullptr;
        EXPECT_EQ(KvTokGetCtx(slot_, &ctx), 0u);
        return ctx == nullptr ? 0xFFFFFFFF : ctx->extCmdMode;
    }
};

TEST_F(EditionSlotTest, RawTransmitSendsPlainCommands) {
    // The last byte asks for 0x10 bytes, the 16 checked below. length goes in as the 64 bytes of
    // room and comes back as the bytes delivered.
    const uint8_t random[] = {0x80, 0x50, 0x00, 0x00, 0x10};
    uint8_t answer[64] = {};
    uint32_t length = sizeof answer;
    ASSERT_EQ(KvEdRawTransmit(slot_, random, sizeof random, answer, &length), 0u);
    EXPECT_EQ(length, 16u);
}

TEST_F(EditionSlotTest, ApplicationCreationLeavesTheLockParameterCleared) {
    uint32_t app = 0;
    ASSERT_EQ(CreateApp("EDAPP", &app), 0u);
    EXPECT_NE(app, 0u);
    EXPECT_EQ(ExtCmdMode(), 0u);
    uint32_t again = 0;
    EXPECT_NE(CreateApp("EDAPP", &again), 0u) << "the name exists";
    EXPECT_EQ(ExtCmdMode(), 0u) << "also after a failed creation";
    // The lock parameter's own failure ends the call before the creation.
    EXPECT_EQ(KvEdCreateAppLocked(33, "OTHER", kAdmin, 8, 10, kUser, 8, 10, 0xFF, &again),
              0xE0603000u);
}

TEST_F(EditionSlotTest, LoginCheckUsesTheCachedPin) {
    uint32_t app = 0;
    ASSERT_EQ(CreateApp("LOGIN", &app), 0u);
    // Creating the application caches no PIN, so the check must fail with this exact code first;
    // the same call succeeds once SlotCall_VerifyPin has run.
    EXPECT_EQ(KvEdSkfLoginCheck(slot_, app, 2), KV_ERR_SLOT_NO_CACHED_PIN);
    ASSERT_EQ(SlotCall_VerifyPin(app, KV_SLOT_PIN_USER, reinterpret_cast<const uint8_t*>(kUser), 8),
              0u);
    EXPECT_EQ(KvEdSkfLoginCheck(slot_, app, 2), 0u);
}

TEST_F(EditionSlotTest, WrappedKeyIsCopiedForRsaAndUnpackedForSm2) {
    Ctl(std::string("provision ") + kPort + " app=WRAP userpin=" + kUser + " keys=rsa,sm2");
    uint32_t app = 0;
    ASSERT_EQ(SlotCall_AppOpen(slot_, "WRAP", &app), 0u);
    uint32_t rsa = 0;
    uint32_t sm2 = 0;
    ASSERT_EQ(SlotCall_CntFind(app, "rsa-1", &rsa), 0u);
    ASSERT_EQ(SlotCall_CntFind(app, "sm2-2", &sm2), 0u);
    SlotSKeyImportRecord import{};
    import.size = KV_SLOT_SKEY_RECORD_SIZE;
    import.kind = KV_SLOT_SKEY_WRAPPED;

    const std::vector<uint8_t> wrapped(256, 0x5C);
    // With the RSA container the bytes come back unchanged under either key spec. Spec 2 with the
    // SM2 container unpacks further down, so keySpec alone does not choose the treatment.
    for (const uint32_t keySpec : {1u, 2u}) {
        SCOPED_TRACE(keySpec);
        import.keySpec = keySpec;
        uint8_t* out = nullptr;
        uint32_t outLength = 0;
        ASSERT_EQ(
            KvEdPrepareWrappedKey(slot_, app, rsa, &import, wrapped.data(), 256, &out, &outLength),
            0u);
        EXPECT_EQ(std::vector<uint8_t>(out, out + outLength), wrapped);
        // The prepared buffer belongs to the caller, so each pass compares it first and then
        // releases it.
        KvMemFree(reinterpret_cast<void**>(&out));
    }

    // An SM2 cipher blob: X and Y right-aligned in 64 bytes, the hash, the cipher length, the
    // cipher; the token takes X, Y, hash and cipher.
    const uint32_t cipherLength = 20;
    // ECCCIPHERBLOB already counts one cipher byte, which is taken off before the real 20 are
    // added. The zero fill also supplies the 32 leading zero bytes of X and of Y.
    std::vector<uint8_t> blob(sizeof(ECCCIPHERBLOB) - 1 + cipherLength, 0);
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
    std::memset(cipher->XCoordinate + 32, 0x11, 32);
    std::memset(cipher->YCoordinate + 32, 0x22, 32);
    std::memset(cipher->HASH, 0x33, 32);
    cipher->CipherLen = cipherLength;
    std::memset(cipher->Cipher, 0x44, cipherLength);
    import.keySpec = 2;
    uint8_t* out = nullptr;
    uint32_t outLength = 0;
    ASSERT_EQ(KvEdPrepareWrappedKey(slot_, app, sm2, &import, blob.data(),
                                    static_cast<uint32_t>(blob.size()), &out, &outLength),
              0u);
    // X, Y and the hash give 32 bytes each and the cipher 20, so 116 bytes are expected, without
    // the padding or the length field.
    std::vector<uint8_t> expected;
    for (const uint8_t fill : {0x11, 0x22, 0x33}) {
        expected.insert(expected.end(), 32, fill);
    }
    expected.insert(expected.end(), cipherLength, 0x44);
    EXPECT_EQ(std::vector<uint8_t>(out, out + outLength), expected);
    KvMemFree(reinterpret_cast<void**>(&out));

    // A blob whose cipher length overruns it is refused and nothing is handed out.
    cipher->CipherLen = 4096;
    // Cleared so that the null check below shows what the refused call did, not what the previous
    // one left behind.
    out = nullptr;
    EXPECT_NE(KvEdPrepareWrappedKey(slot_, app, sm2, &import, blob.data(),
                                    static_cast<uint32_t>(blob.size()), &out, &outLength),
              0u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(KvEdPrepareWrappedKey(slot_, app, sm2, nullptr, blob.data(), 10, &out, &outLength),
              KV_ERR_SLOT_BAD_ARG);
}

}  // namespace
}  // namespace KvSlotTest
