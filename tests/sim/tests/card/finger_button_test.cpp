// Fingerprints and the device button: operations that go on after their command, answered
// through busy packets until the user acts (vtokenctl finger / button), with progress status
// words, the verdict and the released credential; the cached-credential check.

#include <gtest/gtest.h>

#include "KvSimCardCrypto.h"
#include "KvSimKeyFixture.h"
#include "KvSimPkCrypto.h"

namespace KvSim {
namespace {

using Apdu::Cat;
using Apdu::Short;

constexpr uint8_t kUserType = 1;

class FingerTest : public CKvSimKeyTest {
protected:
    std::string PlugOptions() const override { return "fingerprint=1"; }

    Bytes AppId() const { return {static_cast<uint8_t>(app_ >> 8), static_cast<uint8_t>(app_)}; }
    Bytes AppType() const {
        return {static_cast<uint8_t>(app_ >> 8), static_cast<uint8_t>(app_), kUserType};
    }
    // The answer of the pending operation after one user action; the poll first meets a
    // busy packet, as the host's does.
    BlkSimAnswerTag After(const std::string& action) {
        Bytes packet;
        EXPECT_EQ(client_->ReadPacket(&packet), 0);
        EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 3), Bytes({0x21, 0xC3, 0x00}));
        Ctl(action);
        return client_->Poll();
    }
    uint16_t Enrol(uint8_t index) {
        Bytes alias(16, 0);
        alias[0] = 'F';
        alias[1] = static_cast<uint8_t>('0' + index);
        return Sw(Short({0x80, 0x57, 0x02, 0x01},
                        Cat({AppType(), {index}, alias, {0x00, 0x05, 0x00, 0x1E}})));
    }
};

TEST_F(FingerTest, EnrolmentTakesThreeGoodTouchesWithProgress) {
    ASSERT_EQ(Enrol(1), 0x90E0);
    EXPECT_EQ(After("finger 1-2 ok").sw, 0x90E1);
    EXPECT_EQ(After("finger 1-2 fail").sw, 0x90E1);  // no progress
    EXPECT_EQ(After("finger 1-2 ok").sw, 0x90E2);
    EXPECT_EQ(After("finger 1-2 ok").sw, 0x9000);
    // Nothing waits any more.
    std::string reply;
    EXPECT_FALSE(daemon_.Ctl("finger 1-2 ok", &reply));
    const BlkSimAnswerTag list = Run(Short({0x80, 0x57, 0x80, 0x00}, AppId()));
    ASSERT_EQ(list.sw, 0x9000);
    ASSERT_EQ(list.data.size(), 19u);
    EXPECT_EQ(Bytes(list.data.begin(), list.data.begin() + 5), Bytes({18, kUserType, 1, 'F', '1'}));
    EXPECT_EQ(Enrol(1), 0x6A89);
    // Without aliases (P1 00) an entry is its index alone.
    EXPECT_EQ(Run(Short({0x80, 0x57, 0x00, 0x00}, AppId())).data, Bytes({2, kUserType, 1}));
}

TEST_F(FingerTest, VerificationGivesTheVerdictAndReleasesTheCredential) {
    ASSERT_EQ(Enrol(2), 0x90E0);
    for (int i = 0; i < 3; ++i) {
        After("finger 1-2 ok");
    }
    const Bytes verify = Short({0x80, 0x57, 0x03, 0x02}, Cat({AppType(), {0x00, 0x00}}));
    ASSERT_EQ(Sw(verify), 0x90E0);
    EXPECT_EQ(After("finger 1-2 fail").sw, 0x63C4);
    EXPECT_EQ(Run(Short({0x80, 0x57, 0x01, 0x00}, Cat({AppType(), {0x00}}))).data,
              Bytes({0, 5, 0, 4, 0}));
    ASSERT_EQ(Sw(Apdu::Logout(app_)), 0x9000);
    ASSERT_EQ(Sw(verify), 0x90E0);
    const BlkSimAnswerTag match = After("finger 1-2 ok");
    ASSERT_EQ(match.sw, 0x9000);
    ASSERT_EQ(match.data.size(), 3u + 24);
    EXPECT_EQ(Bytes(match.data.begin(), match.data.begin() + 3), Bytes({0, 0, 0}));
    const Bytes credential(match.data.begin() + 3, match.data.end());
    // The finger verified the user PIN.
    EXPECT_EQ(Sw(Apdu::CntCreate(app_, "BY-FINGER")), 0x9000);

    // The cached credential: HMAC-SHA-256 keyed with it over the 16 random bytes just given.
    ASSERT_EQ(Sw(Apdu::Logout(app_)), 0x9000);
    const auto cached = [&](const Bytes& key) {
        const Bytes random = Run(Apdu::Random(16)).data;
        const Bytes mac = HmacSha256(key, random);
        return Sw(
            Short({0x80, 0x57, 0x0D, 0x00}, Cat({AppType(),
                                                 {0x03},
                                                 Bytes(credential.begin(), credential.begin() + 8),
                                                 Bytes(mac.begin(), mac.begin() + 16)})));
    };
    EXPECT_EQ(cached(Bytes(24, 0)), 0x6300);
    EXPECT_EQ(cached(credential), 0x9000);
    EXPECT_EQ(Sw(Apdu::CntCreate(app_, "BY-CACHE")), 0x9000);
}

TEST_F(FingerTest, CancelAndTimeOutEndTheOperation) {
    ASSERT_EQ(Enrol(3), 0x90E0);
    ASSERT_EQ(Sw({0x80, 0x57, 0x05, 0x00, 0x00}), 0x9000);
    EXPECT_EQ(client_->Poll().sw, 0x6FF8);
    ASSERT_EQ(Enrol(3), 0x90E0);
    EXPECT_EQ(After("finger 1-2 timeout").sw, 0x6FF9);
    // Nothing enrolled: an empty list, and nothing to verify.
    EXPECT_EQ(Sw(Short({0x80, 0x57, 0x80, 0x00}, AppId())), 0x6A83);
    EXPECT_EQ(Sw(Short({0x80, 0x57, 0x03, 0x01}, AppType())), 0x6A83);
}

class FingerVerdictTest : public FingerTest {
protected:
    std::string PlugOptions() const override { return "fingerprint=1 fingermiss=answer"; }
};

TEST_F(FingerVerdictTest, WrongFingerIsAVerdictWithTheTriesLeftUntilBlocked) {
    ASSERT_EQ(Enrol(0), 0x90E0);
    for (int i = 0; i < 3; ++i) {
        After("finger 1-2 ok");
    }
    const Bytes verify = Short({0x80, 0x57, 0x03, 0x01}, AppType());
    for (uint8_t left = 4;; --left) {
        SCOPED_TRACE(testing::Message() << "tries left " << int(left));
        ASSERT_EQ(Sw(verify), 0x90E0);
        const BlkSimAnswerTag miss = After("finger 1-2 fail");
        EXPECT_EQ(miss.sw, 0x9000);
        EXPECT_EQ(miss.data, Bytes({0x01, 0x00, left}));
        if (left == 0) {
            break;
        }
    }
    EXPECT_EQ(Sw(verify), 0x6983);
}

class NoSensorTest : public CKvSimTokenTest {};

TEST_F(NoSensorTest, CardsWithoutASensorRefuseFingerprintCommands) {
    EXPECT_EQ(Sw({0x80, 0x57, 0x05, 0x00, 0x00}), 0x6A81);
    std::string reply;
    EXPECT_FALSE(daemon_.Ctl("finger 1-2 ok", &reply));
}

class ButtonTest : public CKvSimKeyTest {
protected:
    std::string PlugOptions() const override { return "button=1"; }
};

TEST_F(ButtonTest, KeyUseWaitsForTheButton) {
    ASSERT_EQ(Sw(Apdu::Extended({0x80, 0x70, 0, 0}, Cat({Ids(), Apdu::Be32(256)}))), 0x9000);
    const Bytes sign = Apdu::Extended({0x80, 0x74, 0x02, 0x00}, Cat({Ids(), Bytes(32, 0x11)}));
    // Sent, the command is answered busy until the button is pressed.
    ASSERT_EQ(client_->WritePacket(0x00, sign), 0);
    Bytes packet;
    ASSERT_EQ(client_->ReadPacket(&packet), 0);
    EXPECT_EQ(packet[1], 0xC3);
    Ctl("button 1-2 press");
    const BlkSimAnswerTag signature = client_->Poll();
    EXPECT_EQ(signature.sw, 0x9000);
    EXPECT_EQ(signature.data.size(), 68u);
    // Refused, it is cancelled.
    ASSERT_EQ(client_->WritePacket(0x00, sign), 0);
    Ctl("button 1-2 refuse");
    EXPECT_EQ(client_->Poll().sw, 0x6FF8);
}

}  // namespace
}  // namespace KvSim
