// The token as a whole through the slot client: its information, random numbers, label, media
// id, raw commands and reset, and the older settings the driver does not offer.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "DevParamCodes.h"
#include "SlotFixture.h"
#include "driver/ops/open/KvTokTokenInfo.h"
#include "slot/devparam/SlotDevParam.h"

namespace KvSlotTest {
namespace {

constexpr uint32_t kNoDevice = 0xE0603000;

class SlotTokenTest : public CSlotTest {
protected:
    void SetUp() override {
        CSlotTest::SetUp();
        if (!HasFatalFailure()) {
            ASSERT_NE(StartClient(), 0u);
        }
    }
    // The structure starts zeroed, so after a failed query the callers compare against empty
    // fields and not against leftover stack bytes.
    BlkTokenInfoTag Info() {
        BlkTokenInfoTag info{};
        EXPECT_EQ(SlotCall_GetTokenInfo(slot_, &info), 0u);
        return info;
    }
    // The label is read from the token information anew on each call, and its length comes from
    // labelLen, so no terminator is relied on.
    std::string Label() {
        const BlkTokenInfoTag info = Info();
        return std::string(info.label, info.labelLen);
    }
};

TEST_F(SlotTokenTest, TokenInformationThroughTheStub) {
    BlkTokenInfoTag info;
    std::memset(&info, 0xA5, sizeof info);  // the stub writes the header itself
    ASSERT_EQ(SlotCall_GetTokenInfo(slot_, &info), 0u);
    EXPECT_EQ(info.size, KV_TOKEN_INFO_SIZE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.serial), info.serialLen), serial_);
    EXPECT_EQ(std::string(info.label, info.labelLen), "vtoken");
    EXPECT_EQ(SlotCall_GetTokenInfo(slot_, nullptr), kBadArg);
    // 0 and 33 are refused as slots without a device, even though the output pointer is good.
    for (const uint32_t bad : {0u, 33u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(SlotCall_GetTokenInfo(bad, &info), kNoDevice);
    }
}

TEST_F(SlotTokenTest, RandomNumbersDifferAndNeedABuffer) {
    // A set keeps equal blocks once, so a size of 4 after four draws means that no block of 32
    // bytes was repeated.
    std::set<std::vector<uint8_t>> seen;
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> bytes(32, 0);
        ASSERT_EQ(SlotCall_GenRand(slot_, bytes.data(), 32), 0u);
        seen.insert(bytes);
    }
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(SlotCall_GenRand(slot_, nullptr, 32), kBadArg);
}

TEST_F(SlotTokenTest, LabelChangeKeepsToTheProfileLimits) {
    ASSERT_EQ(SlotCall_ChangeLabel(slot_, "signing token"), 0u);
    EXPECT_EQ(Label(), "signing token");
    // Drops the commands of the successful change above, so that the log read after the loop holds
    // only what the refused labels caused.
    TakeLog();
    struct Case {
        const char* label;
        uint32_t result;
    };
    // 33 characters are one too many; the 32 of longest further down are accepted, which fixes the
    // limit from both sides.
    const std::string tooLong(33, 'x');
    const Case cases[] = {{"", kBadArg}, {tooLong.c_str(), kBadArg}, {nullptr, kBadArg}};
    for (const Case& c : cases) {
        // SCOPED_TRACE cannot print a null string, so the null row gets a word in its place.
        SCOPED_TRACE(c.label == nullptr ? "null" : c.label);
        EXPECT_EQ(SlotCall_ChangeLabel(slot_, c.label), c.result);
    }
    for (const std::string& apdu : TakeLog()) {
        EXPECT_NE(apdu, "80 02") << "a refused label reaches the token";
    }
    // The earlier label must have survived the three refusals.
    EXPECT_EQ(Label(), "signing token");
    const std::string longest(32, 'L');
    ASSERT_EQ(SlotCall_ChangeLabel(slot_, longest.c_str()), 0u);
    EXPECT_EQ(Label(), longest);
}

TEST_F(SlotTokenTest, MediaIdFollowsTheOutputConventionAndChanges) {
    uint32_t length = 0;
    ASSERT_EQ(SlotCall_GetMediaId(slot_, nullptr, &length), 0u);
    EXPECT_EQ(length, serial_.size());
    // One byte short of the size just learned. The refused call must still report the full size in
    // shortLength, so that a caller can allocate and try again.
    std::vector<uint8_t> id(length - 1);
    uint32_t shortLength = length - 1;
    EXPECT_EQ(SlotCall_GetMediaId(slot_, id.data(), &shortLength), kShort);
    EXPECT_EQ(shortLength, length);
    id.resize(64);
    // length is both room and result, so it is set to the buffer size again before the read.
    length = 64;
    ASSERT_EQ(SlotCall_GetMediaId(slot_, id.data(), &length), 0u);
    EXPECT_EQ(std::string(id.begin(), id.begin() + length), serial_);
    EXPECT_EQ(SlotCall_GetMediaId(slot_, id.data(), nullptr), kBadArg);

    // 33 bytes are over the limit for a media id, and a null pointer with a length of 4 is refused
    // in the same way.
    const std::vector<uint8_t> tooLong(33, 'M');
    EXPECT_EQ(SlotCall_ChangeMediaId(slot_, tooLong.data(), 33), kBadArg);
    EXPECT_EQ(SlotCall_ChangeMediaId(slot_, nullptr, 4), kBadArg);
    // The new id is built from the serial, which was the id until now, so the last comparison can
    // succeed only if the change took effect.
    const std::string next = serial_ + "M";
    ASSERT_EQ(SlotCall_ChangeMediaId(slot_, reinterpret_cast<const uint8_t*>(next.data()),
                                     static_cast<uint32_t>(next.size())),
              0u);
    length = 64;
    ASSERT_EQ(SlotCall_GetMediaId(slot_, id.data(), &length), 0u);
    EXPECT_EQ(std::string(id.begin(), id.begin() + length), next);
}

TEST_F(SlotTokenTest, RawCommandsAndTheirSizeRules) {
    const uint8_t challenge[] = {0x80, 0x50, 0x00, 0x00, 0x08};  // 8 random bytes
    std::vector<uint8_t> answer(64, 0);
    uint32_t length = 64;
    ASSERT_EQ(SlotCall_SendApdu(slot_, challenge, sizeof challenge, answer.data(), &length), 0u);
    EXPECT_EQ(length, 8u);
    // A short buffer gets nothing and learns the size.
    length = 4;
    // The 0xEE fill makes even a partial write visible when the buffer is compared below.
    std::vector<uint8_t> small(4, 0xEE);
    EXPECT_EQ(SlotCall_SendApdu(slot_, challenge, sizeof challenge, small.data(), &length), kShort);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(small, std::vector<uint8_t>(4, 0xEE));
    // Without a response buffer the command still goes out.
    TakeLog();
    // Response and length are both null here, which is allowed; a buffer without a length is
    // refused in the table below.
    EXPECT_EQ(SlotCall_SendApduPlus(slot_, challenge, sizeof challenge, nullptr, nullptr, 0), 0u);
    // Exactly one entry is expected, so the command was sent once and nothing went along with it.
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"80 50"});
    // A token refusal passes through.
    const uint8_t unknown[] = {0x80, 0xEE, 0x00, 0x00, 0x00};
    length = 64;
    const uint32_t rc =
        SlotCall_SendApdu(slot_, unknown, sizeof unknown, answer.data(), &length).code();
    // The low 16 bits of the result carry the token's own status word. 6D00 is the ISO 7816 status
    // for an instruction that is not supported.
    EXPECT_EQ(rc & 0xFFFF, 0x6D00u) << std::hex << rc;

    struct Case {
        const uint8_t* apdu;
        uint32_t apduLength;
        uint8_t* response;
        uint32_t* responseLength;
    };
    // Each row spoils one argument and keeps the others usable: no command, an empty command, and
    // a response buffer without its length.
    const Case bad[] = {{nullptr, 5, answer.data(), &length},
                        {challenge, 0, answer.data(), &length},
                        {challenge, sizeof challenge, answer.data(), nullptr}};
    for (const Case& c : bad) {
        EXPECT_EQ(SlotCall_SendApdu(slot_, c.apdu, c.apduLength, c.response, c.responseLength),
                  kBadArg);
    }
}

TEST_F(SlotTokenTest, ResetAnswersAndKeepsTheTokenUsable) {
    uint32_t length = 0;
    // Asks for the size of the answer without giving a buffer. The tests require only that it is
    // above 0, as the length of the answer is the token's own matter.
    ASSERT_EQ(SlotCall_Reset(slot_, nullptr, &length), 0u);
    EXPECT_GT(length, 0u);
    std::vector<uint8_t> answer(1024, 0);
    length = 1024;
    ASSERT_EQ(SlotCall_Reset(slot_, answer.data(), &length), 0u);
    EXPECT_GT(length, 0u);
    EXPECT_EQ(SlotCall_Reset(slot_, answer.data(), nullptr), kBadArg);
    // A caller that does not want the answer may leave out both pointers, while a buffer without a
    // length is an error.
    EXPECT_EQ(SlotCall_Reset(slot_, nullptr, nullptr), 0u);
    // Reading the label after the resets shows that the slot still works without being opened
    // again.
    EXPECT_EQ(Label(), "vtoken");
}

TEST_F(SlotTokenTest, OpenRecordFieldsAndWarningText) {
    uint8_t buffer[64] = {};
    uint32_t length = sizeof buffer;
    EXPECT_EQ(SlotCall_GetPrdaId(slot_, buffer, &length), kNotSupported);
    // The room is set anew because the call before it may have changed length.
    length = sizeof buffer;
    // An empty result counts as success here, in contrast to the id above, which is reported as
    // not supported.
    EXPECT_EQ(SlotCall_GetChipSn(slot_, buffer, &length), 0u);
    EXPECT_EQ(length, 0u);
    // An empty text is refused just like a missing one.
    EXPECT_EQ(SlotCall_SetWarningMsg(slot_, ""), kBadArg);
    EXPECT_EQ(SlotCall_SetWarningMsg(slot_, nullptr), kBadArg);
    EXPECT_EQ(SlotCall_SetWarningMsg(slot_, "remove the token after use"), 0u);
    SlotCosFeatures features{};
    ASSERT_EQ(SlotCall_GetCosFeatures(slot_, &features), 0u);
    EXPECT_EQ(features.authKind[0], 1u);
    EXPECT_EQ(features.authKind[1], 2u);
    EXPECT_EQ(features.authKind[2], 4u);
    EXPECT_EQ(SlotCall_GetCosFeatures(slot_, nullptr), kBadArg);
}

TEST_F(SlotTokenTest, SettingsTheDriverDoesNotOfferCheckTheirArgumentsFirst) {
    uint32_t word = 0;
    uint32_t list[4] = {};
    uint32_t count = 4;
    uint8_t bytes[16] = {};
    uint32_t length = sizeof bytes;
    struct Case {
        const char* name;
        KvSlotRc withArgs;
        KvSlotRc withoutArgs;
    };
    // The calls run while the array is built, with the good arguments first in each row. The loop
    // only compares results.
    const Case cases[] = {
        {"GetProtectKeyInfo", SlotCall_GetProtectKeyInfo(slot_, bytes, &length),
         SlotCall_GetProtectKeyInfo(slot_, bytes, nullptr)},
        {"UpdateProtectKey", SlotCall_UpdateProtectKey(slot_, bytes, 16),
         SlotCall_UpdateProtectKey(slot_, nullptr, 16)},
        {"GetCharSetList", SlotCall_GetCharSetList(slot_, list, &count),
         SlotCall_GetCharSetList(slot_, list, nullptr)},
        {"GetCharSet", SlotCall_GetCharSet(slot_, &word), SlotCall_GetCharSet(slot_, nullptr)},
        {"GetLangIdList", SlotCall_GetLangIdList(slot_, list, &count),
         SlotCall_GetLangIdList(slot_, list, nullptr)},
        {"GetLangId", SlotCall_GetLangId(slot_, &word), SlotCall_GetLangId(slot_, nullptr)},
        {"GetParam", SlotCall_GetParam(slot_, bytes, &length),
         SlotCall_GetParam(slot_, bytes, nullptr)},
        {"SetParam", SlotCall_SetParam(slot_, bytes, 16), SlotCall_SetParam(slot_, nullptr, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pair proves the order of the checks: a missing pointer gives kBadArg although the
        // setting is not offered at all, so the arguments are looked at before the refusal.
        EXPECT_EQ(c.withArgs, kNotSupported);
        EXPECT_EQ(c.withoutArgs, kBadArg);
    }
    // These three take plain numbers and have no pointer to check, so they go straight to the
    // refusal.
    EXPECT_EQ(SlotCall_SetCharSet(slot_, 1), kNotSupported);
    EXPECT_EQ(SlotCall_SetLangId(slot_, 1), kNotSupported);
    EXPECT_EQ(SlotCall_Set2GSignTimeOut(slot_, 30), kNotSupported);
    // The font type is checked for its value, and 17 is outside what is accepted.
    EXPECT_EQ(SlotCall_SetFontType(slot_, 17), kBadArg);
    EXPECT_EQ(SlotCall_GetFontType(slot_, nullptr), kBadArg);
}

TEST_F(SlotTokenTest, InitialisationChecksItsRecordAndTheEditionRefusesIt) {
    SlotInitTokenRecord record{};
    // The record is otherwise all zero, so the kind of 4 is what this call is about. The next
    // steps change the same record, and each leaves one length too large.
    record.kind = 4;
    EXPECT_EQ(SlotCall_InitToken(slot_, &record), kBadArg);
    EXPECT_EQ(SlotCall_InitToken(slot_, nullptr), kBadArg);
    record.kind = 0;
    // 65 is the length under test, and the user PIN is marked absent so that it does not add a
    // second reason for the refusal.
    record.adminPinLength = 65;
    record.userPinLength = KV_SLOT_INIT_PIN_ABSENT;
    EXPECT_EQ(SlotCall_InitToken(slot_, &record), kBadArg);
    record.kind = 1;
    record.adminPinLength = 8;
    record.userPinLength = 8;
    // Both PIN lengths are back at 8, which leaves the label of 33 bytes as the fault.
    record.labelLength = 33;
    EXPECT_EQ(SlotCall_InitToken(slot_, &record), kBadArg);
    // With a label of 6 bytes the record has no bad field left, so the refusal that follows comes
    // from the edition. Only a nonzero result is required, not a particular code.
    record.labelLength = 6;
    std::memcpy(record.label, "fresh!", 6);
    const KvSlotRc rc = SlotCall_InitToken(slot_, &record);
    EXPECT_NE(rc, 0u) << "this edition never formats a token";
    // The label is still the old one and not "fresh!", so the refused call did not change the
    // token.
    EXPECT_EQ(Label(), "vtoken");

    // The zeroed record has null request and signature pointers, which is why the first remote
    // call fails on its arguments.
    SlotRemoteInitAuth auth{};
    record.kind = 0;
    EXPECT_EQ(SlotCall_InitTokenRemote(slot_, &auth, &record, nullptr, nullptr), kBadArg);
    const uint8_t data[4] = {1, 2, 3, 4};
    // With both pointers set the same call passes the argument check and ends in kNotSupported.
    // The two null arguments at the end are thus not what was refused before.
    auth.request = data;
    auth.signature = data;
    EXPECT_EQ(SlotCall_InitTokenRemote(slot_, &auth, &record, nullptr, nullptr), kNotSupported);
}

}  // namespace
}  // namespace KvSlotTest
