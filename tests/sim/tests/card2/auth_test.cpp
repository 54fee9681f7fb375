// PINs and keys of an application as its host lays them out: the user PIN (VERIFY, CHANGE
// PIN, RELOAD PIN with counters), the SO keys (external authentication, the MAC'd key change
// and the plain updates after it), the device key and the challenge they all answer.

#include <gtest/gtest.h>

#include "KvSim2Apdus.h"
#include "KvSim2Host.h"
#include "KvSim2Layout.h"
#include "KvSim2TokenFixture.h"
#include "KvSimPkCrypto.h"

namespace KvSim {
namespace {

constexpr char kUserPin[] = "123456";
constexpr char kSoPin[] = "12345678";

// A token with one provisioned application, its DF current.
class AuthTest : public CKvSim2TokenTest {
protected:
    std::string PlugOptions() const override { return "app=APP userpin=123456 adminpin=12345678"; }
    void SetUp() override {
        CKvSim2TokenTest::SetUp();
        EnterApp();
    }
    void EnterApp() {
        ASSERT_EQ(Sw(Apdu2::SelectMf()), 0x9000);
        ASSERT_EQ(Sw(Apdu2::SelectDf(Layout2::AppDfId(0))), 0x9000);
    }
    Bytes Pin(const std::string& pin) { return Host2::UserPinValue(pin); }
};

// Values a host makes of its PINs under the default keys, worked out with the OpenSSL command
// line (single DES as DES-EDE with the key twice; MD5).
TEST(Host2Test, PinValuesAndSoKeysMatchKnownAnswers) {
    EXPECT_EQ(Host2::UserPinValue("123456"), Bytes({0x71, 0x21, 0x44, 0x61, 0x49, 0x93}));
    EXPECT_EQ(Host2::UserPinValue("123456789"), Bytes({0x95, 0x07, 0x38, 0x41, 0x38, 0x17}));
    EXPECT_EQ(Host2::SoKey("12345678"), Bytes({0x6b, 0xdc, 0x4e, 0x3d, 0x55, 0x5f, 0x40, 0x64, 0x77,
                                               0x5c, 0x55, 0xd6, 0x69, 0xce, 0x41, 0x61}));
    EXPECT_EQ(Host2::SoKey("12345678901234567890"), Host2::SoKey("1234567890123456"));
}

TEST_P(AuthTest, TheUserPinCountsItsTries) {
    EXPECT_EQ(Sw(Apdu2::Verify(Pin("654321"))), 0x63C9);
    EXPECT_EQ(Sw(Apdu2::Verify(Pin("654321"))), 0x63C8);
    EXPECT_EQ(Sw(Apdu2::Verify(Pin(kUserPin))), 0x9000);
    EXPECT_EQ(Sw(Apdu2::Verify(Pin("654321"))), 0x63C9);   // the right PIN restored them
    EXPECT_EQ(Sw(Apdu2::Verify(Bytes(5, 0x12))), 0x63C8);  // a value of another length
    Ctl("tries 1-2 user APP 1");
    EXPECT_EQ(Sw(Apdu2::Verify(Pin("654321"))), 0x63C0);
    EXPECT_EQ(Sw(Apdu2::Verify(Pin(kUserPin))), 0x6983);
    // The SO unblocks it with a new value; the new PIN is not verified yet.
    const Bytes fresh = Pin("111111");
    EXPECT_EQ(Sw(Apdu2::ReloadPin(fresh, Host2::ReloadMac(fresh, Host2::SoKey("wrong")))), 0x63C9);
    EXPECT_EQ(Sw(Apdu2::ReloadPin(fresh, Host2::ReloadMac(fresh, Host2::SoKey(kSoPin)))), 0x9000);
    EXPECT_EQ(Sw(Apdu2::Verify(Pin(kUserPin))), 0x63C9);
    EXPECT_EQ(Sw(Apdu2::Verify(Pin("111111"))), 0x9000);
    // The SO key's counter was restored by the right MAC.
    EXPECT_EQ(Host2::VerifySo(*client_, "wrong"), 0x63C9);
}

TEST_P(AuthTest, ChangingThePinNeedsTheOldOne) {
    const Bytes next = Pin("24681357");
    EXPECT_EQ(Sw(Apdu2::ChangePin(Pin("000000"), next)), 0x63C9);
    EXPECT_EQ(Sw(Apdu2::ChangePin(Pin(kUserPin), next)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::Verify(Pin(kUserPin))), 0x63C9);
    EXPECT_EQ(Sw(Apdu2::Verify(next)), 0x9000);
    struct {
        const char* what;
        Bytes apdu;
        uint16_t sw;
    } const refusals[] = {
        {"no separator", Apdu2::Short({0x80, 0x5E, 0x01, 0x00}, Bytes(13, 0x11)), 0x6A80},
        {"short change", Apdu2::Short({0x80, 0x5E, 0x01, 0x00}, Bytes(12, 0x11)), 0x6700},
        {"short reload", Apdu2::Short({0x80, 0x5E, 0x00, 0x00}, Bytes(9, 0x11)), 0x6700},
        {"another PIN id", Apdu2::Short({0x00, 0x20, 0x00, 0x01}, next), 0x6A88},
        {"other P1", Apdu2::Short({0x80, 0x5E, 0x02, 0x00}, Bytes(13, 0x11)), 0x6A86},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(Sw(r.apdu), r.sw);
    }
    // Outside the application (the MF current) there is no PIN to verify.
    ASSERT_EQ(Sw(Apdu2::SelectMf()), 0x9000);
    EXPECT_EQ(Sw(Apdu2::Verify(next)), 0x6A88);
}

TEST_P(AuthTest, TheSoKeysShareOneCounter) {
    EXPECT_EQ(Host2::VerifySo(*client_, "1234567"), 0x63C9);
    const Bytes fresh = Pin("999999");
    EXPECT_EQ(Sw(Apdu2::ReloadPin(fresh, Host2::ReloadMac(fresh, Host2::SoKey("x1")))), 0x63C8);
    EXPECT_EQ(Host2::VerifySo(*client_, kSoPin), 0x9000);
    Ctl("tries 1-2 admin APP 1");
    EXPECT_EQ(Host2::VerifySo(*client_, "1234567"), 0x63C0);
    EXPECT_EQ(Host2::VerifySo(*client_, kSoPin), 0x6983);
    EXPECT_EQ(Sw(Apdu2::ReloadPin(fresh, Host2::ReloadMac(fresh, Host2::SoKey(kSoPin)))), 0x6983);
    // An SO key that does not exist, and a cryptogram of a wrong length.
    EXPECT_EQ(Run(Apdu2::GetChallenge(8)).sw, 0x9000);
    EXPECT_EQ(Sw(Apdu2::ExternalAuth(7, Bytes(8, 0))), 0x6A88);
    EXPECT_EQ(Sw(Apdu2::ExternalAuth(3, Bytes(7, 0))), 0x6700);
}

// The change of the SO PIN as its host makes it: the MAC'd write of key 1 under the old key,
// then plain writes of keys 2 and 3, which the MAC'd write allowed.
TEST_P(AuthTest, TheSoKeyChangesWithAMacUnderTheOldKey) {
    const Bytes oldKey = Host2::SoKey(kSoPin);
    const Bytes newKey = Host2::SoKey("87654321");
    // Plain updates need the SO proven first.
    EXPECT_EQ(Sw(Apdu2::UpdateKey(0x15, 0x01, 2, newKey)), 0x6982);
    BlkSimAnswerTag c = Run(Apdu2::GetChallenge(4));
    ASSERT_EQ(c.data.size(), 4u);
    EXPECT_EQ(Sw(Apdu2::UpdateKeySecure(0x14, 0x01, 1, newKey,
                                        Host2::ChangeSoMac(c.data, newKey, newKey))),
              0x63C9);
    EXPECT_EQ(Sw(Apdu2::UpdateKeySecure(0x14, 0x01, 1, newKey, Bytes(4, 0))), 0x6985);
    c = Run(Apdu2::GetChallenge(4));
    EXPECT_EQ(Sw(Apdu2::UpdateKeySecure(0x14, 0x01, 1, newKey,
                                        Host2::ChangeSoMac(c.data, newKey, oldKey))),
              0x9000);
    EXPECT_EQ(Sw(Apdu2::UpdateKey(0x15, 0x01, 2, newKey)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::UpdateKey(0x15, 0x00, 3, newKey)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::UpdateKey(0x15, 0x00, 4, newKey)), 0x6A88);
    EXPECT_EQ(Host2::VerifySo(*client_, kSoPin), 0x63C9);
    EXPECT_EQ(Host2::VerifySo(*client_, "87654321"), 0x9000);
    const Bytes fresh = Pin("222222");
    EXPECT_EQ(Sw(Apdu2::ReloadPin(fresh, Host2::ReloadMac(fresh, newKey))), 0x9000);
    // A proven SO key allows plain updates until a failed attempt.
    EXPECT_EQ(Host2::VerifySo(*client_, "87654321"), 0x9000);
    EXPECT_EQ(Sw(Apdu2::UpdateKey(0x15, 0x00, 3, newKey)), 0x9000);
    EXPECT_EQ(Host2::VerifySo(*client_, kSoPin), 0x63C9);
    EXPECT_EQ(Sw(Apdu2::UpdateKey(0x15, 0x00, 3, newKey)), 0x6982);
}

TEST_P(AuthTest, AChallengeServesTheNextCommandOnly) {
    const Bytes challenge = Run(Apdu2::GetChallenge(8)).data;
    ASSERT_EQ(challenge.size(), 8u);
    EXPECT_EQ(Sw(Apdu2::SelectMf()), 0x9000);
    EXPECT_EQ(Sw(Apdu2::ExternalAuth(3, Bytes(8, 0))), 0x6985);
    // The serial command and GET RESPONSE leave it alone.
    ASSERT_EQ(Sw(Apdu2::SelectDf(Layout2::AppDfId(0))), 0x9000);
    const Bytes again = Run(Apdu2::GetChallenge(8)).data;
    EXPECT_NE(again, challenge);
    Bytes record;
    ASSERT_EQ(client_->SerialRecord(&record), 0);
    Bytes cryptogram;
    ASSERT_TRUE(KvSim::Cipher("DES-EDE-ECB", Host2::SoKey(kSoPin), {}, true, again, &cryptogram));
    EXPECT_EQ(Sw(Apdu2::ExternalAuth(3, cryptogram)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::ExternalAuth(3, cryptogram)), 0x6985);  // used up
    for (uint8_t le : {0, 4, 255}) {
        SCOPED_TRACE(le);
        const BlkSimAnswerTag a = Run(Apdu2::GetChallenge(le));
        EXPECT_EQ(a.sw, le == 0 ? 0x6700 : 0x9000);
        EXPECT_EQ(a.data.size(), le);
    }
}

// The device key: counted tries, and its change (WRITE KEY 01 00 at the MF) by an
// authenticated device only.
TEST_P(AuthTest, TheDeviceKeyCountsAndChanges) {
    ASSERT_EQ(Sw(Apdu2::SelectMf()), 0x9000);
    const Bytes newKey(16, 0x5C);
    EXPECT_EQ(Sw(Apdu2::UpdateKey(0x00, 0x00, 0, newKey)), 0x6982);
    EXPECT_EQ(Host2::AuthDevice(*client_, newKey), 0x63C9);
    EXPECT_EQ(Host2::AuthDevice(*client_), 0x9000);
    EXPECT_EQ(Sw(Apdu2::UpdateKey(0x00, 0x00, 0, newKey)), 0x9000);
    EXPECT_EQ(Host2::AuthDevice(*client_), 0x63C9);
    EXPECT_EQ(Host2::AuthDevice(*client_, newKey), 0x9000);
    Ctl("tries 1-2 device 0");
    EXPECT_EQ(Host2::AuthDevice(*client_, newKey), 0x6983);
    // Key 0 of another DF is its directory key, not changed this way.
    EnterApp();
    EXPECT_EQ(Sw(Apdu2::UpdateKey(0x00, 0x00, 0, newKey)), 0x6A86);
}

// Installing records needs the directory authenticated, as when a host builds an
// application.
TEST_P(AuthTest, InstallingKeyRecordsNeedsTheDirectory) {
    const Bytes pin = Pin("13579");
    Bytes record = pin;
    record.insert(record.end(), {0xFF, 0xFF});
    EXPECT_EQ(Sw(Apdu2::InstallKey(0x14, 0x1F, 0, {0x1A, 0x01, 0x0F, 0x0F}, 3, record)), 0x6982);
    ASSERT_EQ(Host2::AuthDir(*client_), 0x9000);
    EXPECT_EQ(Sw(Apdu2::InstallKey(0x14, 0x1F, 0, {0x1A, 0x01, 0x0F, 0x0F}, 16, record)), 0x6A80);
    EXPECT_EQ(Sw(Apdu2::InstallKey(0x16, 0x1F, 0, {0x1A, 0x01, 0x0F, 0x0F}, 3, record)), 0x6A82);
    EXPECT_EQ(Sw(Apdu2::InstallKey(0x14, 0x01, 1, {0, 0, 0, 0}, 3, Bytes(15, 1))), 0x6700);
    EXPECT_EQ(Sw(Apdu2::InstallKey(0x14, 0x1F, 0, {0x1A, 0x01, 0x0F, 0x0F}, 3, record)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::Verify(Pin(kUserPin))), 0x63C2);
    EXPECT_EQ(Sw(Apdu2::Verify(pin)), 0x9000);
}

KV_SIM2_BOTH_TRANSPORTS(AuthTest);

}  // namespace
}  // namespace KvSim
