// Token information and the PIN entries through the driver table.

#include <cstring>
#include <string>

#include "OpsFixture.h"
#include "driver/ops/open/KvTokOpen.h"
#include "driver/ops/open/KvTokTokenInfo.h"
#include "driver/ops/pin/KvTokPin.h"

namespace KvOpsTest {
namespace {

using COpsPinTest = COpsTest;

// A wrong-PIN status has the form 63Cx with the tries left in the last four bits, so 0x63C5 gives
// 5. The result means something only when rc is such a status, which callers check first.
uint32_t Tries(uint32_t rc) {
    return rc & 0x0F;
}

TEST_F(COpsPinTest, TokenInformationRecord) {
    BlkTokenInfoTag info = {};
    ASSERT_EQ((Call<decltype(KvTokGetTokenInfo)>(KV_TOK_FN_GET_TOKEN_INFO, slot_, &info)), 0u);
    // The record starts zeroed, so size and version are filled in by the entry. A changed record
    // layout shows up here first.
    EXPECT_EQ(info.size, 588u);
    EXPECT_EQ(info.version, 2u);
    EXPECT_GT(info.serialLen, 0u);
    EXPECT_EQ(info.cacheState, 2u);
    EXPECT_NE(info.flags & KV_TOK_INFO_INITIALISED, 0u);
    // The usable data size follows from the transfer limit, so the test holds the difference and
    // not either value.
    EXPECT_EQ(info.transferData, info.transferLimit - 105);
    EXPECT_NE(info.vendorId, 0u);
    uint8_t media[64] = {};
    uint32_t mediaLen = sizeof(media);
    ASSERT_EQ((Call<decltype(KvTokGetMediaId)>(KV_TOK_FN_GET_MEDIA_ID, slot_, media, &mediaLen)),
              0u);
    // The media id is the serial number again, fetched through another entry. Comparing lengths
    // first keeps memcmp inside the bytes that both calls filled.
    ASSERT_EQ(mediaLen, info.serialLen);
    EXPECT_EQ(memcmp(media, info.serial, mediaLen), 0);
}

TEST_F(COpsPinTest, TokenWideEntries) {
    // Another process's change is seen once; this process's own copy follows it.
    ASSERT_EQ((Call<decltype(KvTokSetChangeFlags)>(KV_TOK_FN_SET_CHANGES, slot_, 0x20u)), 0u);
    uint32_t bits = 0;
    ASSERT_EQ((Call<decltype(KvTokGetChangeFlags)>(KV_TOK_FN_GET_CHANGES, slot_, 0u, &bits)), 0u);
    // Other changes may be pending as well, so only the bit set above is tested. That first read
    // brings this process's copy up to date, which is why the next one must return 0 for the whole
    // word.
    EXPECT_EQ(bits & 0x20u, 0x20u);
    ASSERT_EQ((Call<decltype(KvTokGetChangeFlags)>(KV_TOK_FN_GET_CHANGES, slot_, 0u, &bits)), 0u);
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ((Call<decltype(KvTokApplyChanges)>(KV_TOK_FN_APPLY_CHANGES, slot_, 0x20u)), 0u);
    EXPECT_EQ((Call<decltype(KvTokTouch)>(KV_TOK_FN_TOUCH, slot_)), 0u);

    ASSERT_EQ((Call<decltype(KvTokSetWarningMsg)>(KV_TOK_FN_SET_WARNING, slot_, "mind the gap")),
              0u);
    // The zeroed buffer is longer than the 12 characters of the text, so it reads as a string
    // whether or not the entry writes a terminator.
    char text[32] = {};
    uint32_t textLen = sizeof(text);
    ASSERT_EQ((Call<decltype(KvTokGetWarningMsg)>(KV_TOK_FN_GET_WARNING, slot_, text, &textLen)),
              0u);
    EXPECT_EQ(std::string(text), "mind the gap");

    uint16_t vid = 0, pid = 0;
    ASSERT_EQ((Call<decltype(KvTokGetVidPid)>(KV_TOK_FN_GET_VID_PID, slot_, &vid, &pid)), 0u);
    EXPECT_NE(vid, 0u);
    // The same command is sent with the flag off and on, and both ways must give the same kind of
    // answer.
    for (const uint32_t hooked : {0u, 1u}) {
        SCOPED_TRACE(hooked);
        // Four header bytes are followed by an extended length field, 00 00 08, asking for 8
        // bytes. answerLen must then be 8 and not 10: the two status bytes are not part of the
        // returned answer.
        const uint8_t challenge[] = {0x80, 0x50, 0, 0, 0, 0, 8};
        uint8_t answer[64] = {};
        uint32_t answerLen = sizeof(answer);
        ASSERT_EQ((Call<decltype(KvTokSendApdu)>(KV_TOK_FN_SEND_APDU, slot_, hooked, challenge,
                                                 uint32_t(sizeof(challenge)), answer, &answerLen)),
                  0u);
        EXPECT_EQ(answerLen, 8u);
    }
    uint8_t random[40] = {};
    EXPECT_EQ((Call<decltype(KvTokGenRand)>(KV_TOK_FN_GEN_RAND, slot_, random, 40u)), 0u);
}

TEST_F(COpsPinTest, LabelAndUiContext) {
    // The string has exactly the 32 characters allowed. The first call claims 33, which still
    // reads valid memory because the string's terminator is the 33rd byte.
    const std::string label(32, 'L');
    EXPECT_EQ(
        (Call<decltype(KvTokChangeLabel)>(KV_TOK_FN_CHANGE_LABEL, slot_,
                                          reinterpret_cast<const uint8_t*>(label.data()), 33u)),
        KV_ERR_TOK_BAD_ARG);
    ASSERT_EQ(
        (Call<decltype(KvTokChangeLabel)>(KV_TOK_FN_CHANGE_LABEL, slot_,
                                          reinterpret_cast<const uint8_t*>(label.data()), 32u)),
        0u);
    BlkTokenInfoTag info = {};
    ASSERT_EQ((Call<decltype(KvTokGetTokenInfo)>(KV_TOK_FN_GET_TOKEN_INFO, slot_, &info)), 0u);
    // The label is rebuilt from labelLen, since a label of full length need not be followed by a
    // terminator.
    EXPECT_EQ(std::string(info.label, info.labelLen), label);

    BlkUiContextTag context = {};
    // 256 is the first session number refused and 255 the last accepted, so the pair fixes the
    // limit from both sides.
    EXPECT_EQ((Call<decltype(KvTokUiPrepare)>(KV_TOK_FN_UI_PREPARE, slot_, 256u, 1u, &context)),
              KV_ERR_TOK_BAD_SESSION);
    ASSERT_EQ((Call<decltype(KvTokUiPrepare)>(KV_TOK_FN_UI_PREPARE, slot_, 255u, 1u, &context)),
              0u);
    EXPECT_EQ(context.deviceId, slot_);
    EXPECT_EQ(context.nameLength, 0u);
    const uint32_t userPinMax = context.userPinMax;  // a packed field: read by value
    EXPECT_GT(userPinMax, 0u);
}

// The steps build on each other: a wrong try lowers the counter, a right one restores it, repeated
// wrong ones block the PIN, the admin PIN lifts the block, and a change replaces the PIN.
TEST_F(COpsPinTest, VerifyWrongBlockUnblockAndChange) {
    uint32_t session = 0;
    ASSERT_EQ(CreateApp("PINAPP", &session), 0u);
    EXPECT_EQ(VerifyUser(session, kUserPin), 0u);

    const uint32_t wrong = VerifyUser(session, "999999");
    // Masking the last four bits accepts any number of tries left while still requiring the 63Cx
    // status.
    ASSERT_EQ(wrong & 0xFFFFFFF0, KV_ERR_CARD_BASE | 0x63C0);
    // deflt starts at 7, which the later check for at most 1 would reject, so the entry must have
    // written it.
    uint32_t maximum = 0, remaining = 0, deflt = 7;
    ASSERT_EQ((Call<decltype(KvTokGetPinInfo)>(KV_TOK_FN_GET_PIN_INFO, slot_, session, KV_PIN_USER,
                                               &maximum, &remaining, &deflt)),
              0u);
    EXPECT_EQ(maximum, kTries);
    EXPECT_EQ(remaining, Tries(wrong));
    EXPECT_LE(deflt, 1u);
    EXPECT_EQ(VerifyUser(session, kUserPin), 0u);
    ASSERT_EQ((Call<decltype(KvTokGetPinInfo)>(KV_TOK_FN_GET_PIN_INFO, slot_, session, KV_PIN_USER,
                                               &maximum, &remaining, &deflt)),
              0u);
    // The successful verification just before has put the counter back to its maximum.
    EXPECT_EQ(remaining, kTries);

    // Until blocked.
    uint32_t rc = 0;
    // kTries wrong attempts use up the counter, the last of them answering 63C0, and one more is
    // allowed so that the token can answer 6983 for a blocked PIN. The loop ends early once that
    // status arrives.
    for (uint32_t i = 0; i < kTries + 1 && rc != (KV_ERR_CARD_BASE | 0x6983); ++i) {
        rc = VerifyUser(session, "000000");
    }
    EXPECT_TRUE(rc == (KV_ERR_CARD_BASE | 0x6983) || rc == (KV_ERR_CARD_BASE | 0x63C0)) << rc;
    // Even the correct PIN is refused now, which tells a real block from one more wrong guess.
    EXPECT_NE(VerifyUser(session, kUserPin), 0u);

    const std::string fresh = "654321";
    const auto* admin = reinterpret_cast<const uint8_t*>(kAdminPin);
    // Unblocking also sets a new user PIN, so fresh is valid straight away.
    EXPECT_EQ((Call<decltype(KvTokUnblockPin)>(
                  KV_TOK_FN_UNBLOCK_PIN, slot_, session, admin, uint32_t(strlen(kAdminPin)),
                  reinterpret_cast<const uint8_t*>(fresh.data()), uint32_t(fresh.size()))),
              0u);
    EXPECT_EQ(VerifyUser(session, fresh), 0u);

    const std::string changed = "13572468";
    EXPECT_EQ((Call<decltype(KvTokChangePin)>(
                  KV_TOK_FN_CHANGE_PIN, slot_, session, KV_PIN_USER,
                  reinterpret_cast<const uint8_t*>(fresh.data()), uint32_t(fresh.size()),
                  reinterpret_cast<const uint8_t*>(changed.data()), uint32_t(changed.size()))),
              0u);
    EXPECT_EQ(VerifyUser(session, changed), 0u);
    // After the change the previous PIN counts as an ordinary wrong one and uses up a try.
    EXPECT_EQ(VerifyUser(session, fresh) & 0xFFFFFFF0, KV_ERR_CARD_BASE | 0x63C0);
}

TEST_F(COpsPinTest, OverlongPinsAreRefusedNotCut) {
    uint32_t session = 0;
    ASSERT_EQ(CreateApp("LONGPIN", &session), 0u);
    const std::string thirty(30, '7');
    const std::string sixtyTwo(62, '7');
    const auto* user = reinterpret_cast<const uint8_t*>(kUserPin);
    // The old PIN is correct here, leaving the 30-character new PIN as the only reason to refuse.
    // The 62-character one below is refused with a different code.
    EXPECT_EQ(
        (Call<decltype(KvTokChangePin)>(
            KV_TOK_FN_CHANGE_PIN, slot_, session, KV_PIN_USER, user, uint32_t(strlen(kUserPin)),
            reinterpret_cast<const uint8_t*>(thirty.data()), uint32_t(thirty.size()))),
        KV_ERR_APDU_BAD_ARG);
    const auto* admin = reinterpret_cast<const uint8_t*>(kAdminPin);
    EXPECT_EQ((Call<decltype(KvTokUnblockPin)>(
                  KV_TOK_FN_UNBLOCK_PIN, slot_, session, admin, uint32_t(strlen(kAdminPin)),
                  reinterpret_cast<const uint8_t*>(sixtyTwo.data()), uint32_t(sixtyTwo.size()))),
              KV_ERR_TOK_BAD_ARG);
    // The PIN is unchanged.
    EXPECT_EQ(VerifyUser(session, kUserPin), 0u);
    // The 3 stands where the PIN type goes, and it is refused with the entry's argument code, not
    // with a card status.
    EXPECT_EQ((Call<decltype(KvTokChangePin)>(KV_TOK_FN_CHANGE_PIN, slot_, session, 3u, user, 6u,
                                              user, 6u)),
              KV_ERR_TOK_BAD_ARG);
}

}  // namespace
}  // namespace KvOpsTest
