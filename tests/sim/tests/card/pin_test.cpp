// PIN verification, change and unblock with their challenge, SM4 and MAC rules, and the retry
// counters behind them.

#include <gtest/gtest.h>

#include <string>

#include "KvSimApdus.h"
#include "KvSimTokenFixture.h"
#include "KvSimTokenOps.h"

namespace KvSim {
namespace {

constexpr int kUser = 1;
constexpr int kAdmin = 2;
constexpr int kDevice = 5;
const char kAdminPin[] = "admin123";
const char kUserPin[] = "123456";

class PinTest : public CKvSimTokenTest {
protected:
    void SetUp() override {
        CKvSimTokenTest::SetUp();
        ASSERT_EQ(Sw(Apdu::AppCreate("APP", kAdminPin, 5, kUserPin, 3, 0x10)), 0x9000);
        app_ = OpenApp(*client_, "APP");
        ASSERT_NE(app_, 0);
    }

    // Maximum tries, tries left, default flag.
    Bytes Info(int type) { return Run(Apdu::PinInfo(app_, type)).data; }
    uint16_t Verify(int type, const std::string& pin) {
        return VerifyPin(*client_, app_, type, pin).sw;
    }

    uint16_t app_ = 0;
};

TEST_F(PinTest, WrongPinsCountDownToBlockedAndUnblockRestores) {
    struct {
        const char* step;
        uint16_t sw;
        Bytes userInfo;
    } const steps[] = {
        {"verify wrong", 0x63C2, {3, 2, 1}},  {"verify right", 0x9000, {3, 3, 1}},
        {"verify wrong", 0x63C2, {3, 2, 1}},  {"verify wrong", 0x63C1, {3, 1, 1}},
        {"verify wrong", 0x63C0, {3, 0, 1}},  {"verify right", 0x6983, {3, 0, 1}},
        {"unblock wrong", 0x63C4, {3, 0, 1}}, {"unblock right", 0x9000, {3, 3, 1}},
        {"verify right", 0x63C2, {3, 2, 1}},  // the old PIN no longer works
        {"verify new", 0x9000, {3, 3, 1}},
    };
    for (const auto& s : steps) {
        const std::string step = s.step;
        uint16_t sw = 0;
        if (step == "verify wrong") {
            sw = Verify(kUser, "000000");
        } else if (step == "verify right") {
            sw = Verify(kUser, kUserPin);
        } else if (step == "verify new") {
            sw = Verify(kUser, "654321");
        } else if (step == "unblock wrong") {
            sw = UnblockPin(*client_, app_, "wrong", "654321").sw;
        } else {
            sw = UnblockPin(*client_, app_, kAdminPin, "654321").sw;
        }
        EXPECT_EQ(sw, s.sw) << step;
        EXPECT_EQ(Info(kUser), s.userInfo) << step;
    }
    // The wrong unblock used up an administrator try; the right one restored them.
    EXPECT_EQ(Info(kAdmin), Bytes({5, 5, 1}));
}

TEST_F(PinTest, BlockedAdministratorPinRefusesUnblock) {
    ASSERT_EQ(Ctl("tries 1-2 admin APP 0"), "");
    EXPECT_EQ(UnblockPin(*client_, app_, kAdminPin, "654321").sw, 0x6983);
    EXPECT_EQ(Verify(kAdmin, kAdminPin), 0x6983);
    EXPECT_EQ(Verify(kUser, kUserPin), 0x9000);
}

TEST_F(PinTest, ProofNeedsTheChallengeGivenJustBefore) {
    Apdu::Challenge8 challenge;
    ASSERT_TRUE(GetChallenge(*client_, &challenge));
    const Bytes verify = Apdu::Verify(app_, kUser, kUserPin, challenge);
    EXPECT_EQ(Sw(verify), 0x9000);
    EXPECT_EQ(Sw(verify), 0x6985);  // the challenge is used up

    ASSERT_TRUE(GetChallenge(*client_, &challenge));
    EXPECT_EQ(Sw(Apdu::PinInfo(app_, kUser)), 0x9000);  // another command in between
    EXPECT_EQ(Sw(Apdu::Verify(app_, kUser, kUserPin, challenge)), 0x6985);

    // A proof over another challenge counts as a wrong PIN.
    ASSERT_TRUE(GetChallenge(*client_, &challenge));
    challenge[0] ^= 1;
    EXPECT_EQ(Sw(Apdu::Verify(app_, kUser, kUserPin, challenge)), 0x63C2);
}

TEST_F(PinTest, ChangeReplacesThePinAndClearsTheDefaultFlag) {
    for (int type : {kUser, kAdmin}) {
        const std::string old = type == kUser ? kUserPin : kAdminPin;
        const Bytes before = Info(type);
        EXPECT_EQ(ChangePin(*client_, app_, type, "wrong", "newpin").sw, 0x63C0 | (before[0] - 1));
        // 29 characters: the padded block takes two cipher blocks.
        const std::string next(29, type == kUser ? 'u' : 'a');
        EXPECT_EQ(ChangePin(*client_, app_, type, old, next).sw, 0x9000);
        EXPECT_EQ(Info(type), Bytes({before[0], before[0], 0}));
        EXPECT_EQ(Verify(type, old), 0x63C0 | (before[0] - 1));
        EXPECT_EQ(Verify(type, next), 0x9000);
    }
}

TEST_F(PinTest, ChangeWithAMacOverOtherBytesIsAWrongPin) {
    Apdu::Challenge8 challenge;
    ASSERT_TRUE(GetChallenge(*client_, &challenge));
    Bytes change = Apdu::Change(app_, kUser, kUserPin, "654321", challenge);
    change[change.size() - 5] ^= 1;  // last cipher byte
    EXPECT_EQ(Sw(change), 0x63C2);
    EXPECT_EQ(Verify(kUser, kUserPin), 0x9000);
}

TEST_F(PinTest, LogoutDropsTheVerifiedPin) {
    EXPECT_EQ(Sw(Apdu::FileCreate(app_, "f1", 10, 0xFF, 0xFF)), 0x6982);  // needs the user
    ASSERT_EQ(Verify(kUser, kUserPin), 0x9000);
    EXPECT_EQ(Sw(Apdu::FileCreate(app_, "f1", 10, 0xFF, 0xFF)), 0x9000);
    EXPECT_EQ(Sw(Apdu::Logout(app_)), 0x9000);
    EXPECT_EQ(Sw(Apdu::FileCreate(app_, "f2", 10, 0xFF, 0xFF)), 0x6982);
    ASSERT_EQ(Verify(kUser, kUserPin), 0x9000);
    EXPECT_EQ(Verify(kUser, "000000"), 0x63C2);  // a wrong try drops it as well
    EXPECT_EQ(Sw(Apdu::FileCreate(app_, "f2", 10, 0xFF, 0xFF)), 0x6982);
}

TEST_F(PinTest, DeviceKeyVerifiesAndChanges) {
    const std::string factory = "1234567812345678";
    EXPECT_EQ(Run(Apdu::DevicePinInfo()).data, Bytes({0xE3, 3, 10, 10, 1}));
    EXPECT_EQ(Verify(kDevice, "wrong"), 0x63C9);
    EXPECT_EQ(Verify(kDevice, factory), 0x9000);
    EXPECT_EQ(ChangePin(*client_, 0, kDevice, "wrong", "device-2").sw, 0x63C9);
    EXPECT_EQ(ChangePin(*client_, 0, kDevice, factory, "device-2").sw, 0x9000);
    EXPECT_EQ(Run(Apdu::DevicePinInfo()).data, Bytes({0xE3, 3, 10, 10, 0}));
    EXPECT_EQ(Verify(kDevice, factory), 0x63C9);
    EXPECT_EQ(Verify(kDevice, "device-2"), 0x9000);
}

}  // namespace
}  // namespace KvSim
