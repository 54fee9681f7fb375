// The tagged commands of their own (media id, E0 item, key objects), device authentication
// with its key changes, and the remote unblock of a user PIN.

#include <gtest/gtest.h>

#include "KvSimApdu.h"
#include "KvSimCardCrypto.h"
#include "KvSimKeyFixture.h"
#include "KvSimPkCrypto.h"

namespace KvSim {
namespace {

using Apdu::Be32;
using Apdu::Cat;
using Apdu::Extended;
using Apdu::Short;
using Apdu::Tagged1;
using Apdu::Tagged2;

const Bytes kDefaultAuthKey = {'1', '2', '3', '4', '5', '6', '7', '8',
                               '1', '2', '3', '4', '5', '6', '7', '8'};

Bytes Sm4(const Bytes& key, bool encrypt, const Bytes& in) {
    Bytes out;
    EXPECT_TRUE(Cipher("SM4-ECB", key, {}, encrypt, in, &out));
    return out;
}

class TaggedTest : public CKvSimKeyTest {
protected:
    Bytes Challenge() {
        Apdu::Challenge8 c{};
        EXPECT_TRUE(GetChallenge(*client_, &c));
        return Bytes(c.begin(), c.end());
    }
    // 80 10 with the proof under key; P2 00 for SM4 on a card of version 2.
    uint16_t DevAuth(const Bytes& key, uint8_t p2 = 0x00) {
        const Bytes proof = Sm4(key, true, Cat({Challenge(), Bytes(8, 0)}));
        return Sw(Extended({0x80, 0x10, 0x00, p2}, proof));
    }
};

TEST_F(TaggedTest, MediaIdIsTheSerialTheDeviceInformationShows) {
    ASSERT_EQ(Sw(Short({0x80, 0x33, 0, 0},
                       Cat({{0xD0, 9}, {'M', 'E', 'D', 'I', 'A', '-', '0', '0', '1'}}))),
              0x9000);
    const Bytes info = Run(Apdu::DevInfo()).data;
    EXPECT_EQ(FieldText(info.data() + 164, 32), "MEDIA-001");
    const BlkSimAnswerTag read = Run(Short({0x80, 0x33, 0, 0}, Cat({{0xD1, 33}, Bytes(33, 0)})));
    EXPECT_EQ(read.data, Cat({{0xD1, 9}, {'M', 'E', 'D', 'I', 'A', '-', '0', '0', '1'}}));
    EXPECT_EQ(Sw(Short({0x80, 0x33, 0, 0}, {0xD0, 0})), 0x6700);
}

TEST_F(TaggedTest, E0ItemIsFourPlusWholeBlocks) {
    EXPECT_EQ(Sw(Extended({0x80, 0x33, 0, 0}, Cat({{0xE0, 20}, Bytes(20, 7)}))), 0x9000);
    EXPECT_EQ(Sw(Extended({0x80, 0x33, 0, 0}, Cat({{0xE0, 19}, Bytes(19, 7)}))), 0x6700);
    EXPECT_EQ(Sw({0x80, 0x33, 0x00, 0x00, 0x00, 0x00, 0x02, 0xE0, 0x00}), 0x9000);
}

TEST_F(TaggedTest, KeyObjectsLiveBySideAndKind) {
    const Bytes rights = Cat({Be32(0xFF), Be32(0xFF), Be32(0xFF)});
    const Bytes create =
        Short({0x80, 0x33, 0, 0}, Cat({{0xE5, 0x15}, Ids(), {4}, Be32(100), rights}));
    ASSERT_EQ(Sw(create), 0x9000);
    EXPECT_EQ(Sw(create), 0x6A89);
    const BlkSimAnswerTag info = Run(Short({0x80, 0x33, 0, 0}, Cat({{0xE6, 4}, Ids()})));
    EXPECT_EQ(info.data, Cat({Be32(1), Be32(0), Be32(0), Be32(0), Be32(100), Be32(0), Be32(0)}));
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(Sw(Tagged2(0xE8, Cat({Ids(), {4}, Be32(10), data}))), 0x9000);
    EXPECT_EQ(Run(Short({0x80, 0x33, 0, 0}, Cat({{0xE7, 9}, Ids(), {4}, Be32(10)}))).data,
              Cat({Be32(10), data}));
    EXPECT_EQ(Sw(Short({0x80, 0x33, 0, 0}, Cat({{0xE7, 9}, Ids(), {4}, Be32(101)}))), 0x6B00);
    // E9 names the side again: the signing side (2) holds kind 4.
    EXPECT_EQ(Sw(Short({0x80, 0x33, 0, 0}, Cat({{0xE9, 6}, Ids(), {1, 4}}))), 0x6A80);
    EXPECT_EQ(Sw(Short({0x80, 0x33, 0, 0}, Cat({{0xE9, 6}, Ids(), {2, 4}}))), 0x9000);
    EXPECT_EQ(Sw(Short({0x80, 0x33, 0, 0}, Cat({{0xE9, 6}, Ids(), {2, 4}}))), 0x6A93);
    ASSERT_EQ(Sw(Apdu::Logout(app_)), 0x9000);
    EXPECT_EQ(Sw(create), 0x6982);
}

TEST_F(TaggedTest, DeviceAuthenticationAndItsKeyChanges) {
    const Bytes plainChange = Extended({0x80, 0x12, 0x00, 0xFF}, Bytes(16, 0x31));
    EXPECT_EQ(Sw(plainChange), 0x6982);  // not authenticated yet
    EXPECT_EQ(DevAuth(Bytes(16, 0)), 0x63C9);
    EXPECT_EQ(DevAuth(kDefaultAuthKey, 0x02), 0x6A86);                        // the version 1 code
    EXPECT_EQ(Sw(Extended({0x80, 0x10, 0x00, 0x00}, Bytes(16, 0))), 0x6985);  // no challenge
    ASSERT_EQ(DevAuth(kDefaultAuthKey), 0x9000);
    ASSERT_EQ(Sw(plainChange), 0x9000);
    ASSERT_EQ(DevAuth(Bytes(16, 0x31)), 0x9000);
    // The protected change: the new key under the old one and a MAC with a fresh challenge.
    const Bytes next(16, 0x52);
    const Bytes cipher = Sm4(Bytes(16, 0x31), true, next);
    const Bytes challenge = Challenge();
    uint8_t iv[16] = {};
    std::copy(challenge.begin(), challenge.end(), iv);
    Key16 old;
    std::fill(old.begin(), old.end(), 0x31);
    const Mac4 mac = Sm4Mac(old, iv, cipher.data(), cipher.size());
    ASSERT_EQ(Sw(Extended({0x84, 0x12, 0x00, 0x00}, Cat({cipher, Bytes(mac.begin(), mac.end())}))),
              0x9000);
    EXPECT_EQ(DevAuth(next), 0x9000);
    // Power loss ends the authentication.
    Ctl("replug 1-2");
    ASSERT_EQ(client_->Open(kPort), 0);
    EXPECT_EQ(Sw(plainChange), 0x6982);
}

class OldCardTest : public CKvSimTokenTest {
protected:
    std::string PlugOptions() const override { return "version=1.0.0.0"; }
};

TEST_F(OldCardTest, VersionOneCardsTakeTheirOwnAlgorithmCode) {
    Apdu::Challenge8 c{};
    ASSERT_TRUE(GetChallenge(*client_, &c));
    const Bytes proof = Sm4(kDefaultAuthKey, true, Cat({Bytes(c.begin(), c.end()), Bytes(8, 0)}));
    EXPECT_EQ(Sw(Extended({0x80, 0x10, 0x00, 0x02}, proof)), 0x9000);
}

TEST_F(TaggedTest, RemoteUnblockTakesANewPinEncipheredForThatUnblock) {
    const Bytes appItem = {
        0xC0, 0x00, 0x04, static_cast<uint8_t>(app_ >> 8), static_cast<uint8_t>(app_), 0x00, 0x00};
    const Bytes request = {'r', 'e', 'q'};
    const auto param = [&] {
        return Run(Short({0x80, 0x3B, 0x02, 0x00}, Cat({appItem, {0xC1, 0x00, 0x03}, request})));
    };
    const auto unblock = [&](const Bytes& key, const Bytes& pin, const Bytes& digest) {
        SimPkey once = Sm2Public(key);
        BlkSimSm2CipherTag c;
        EXPECT_TRUE(Sm2Encrypt(once.get(), pin, &c));
        const Bytes cipher = Cat({c.c1, c.c3, c.c2});
        return Sw(Extended({0x80, 0x3B, 0x03, 0x03},
                           Cat({appItem,
                                {0xC1, 0x00, static_cast<uint8_t>(digest.size())},
                                digest,
                                {0xC2, 0x00, static_cast<uint8_t>(cipher.size())},
                                cipher})));
    };
    BlkSimAnswerTag a = param();
    ASSERT_EQ(a.sw, 0x9000);
    ASSERT_EQ(a.data.size(), 3u + 16 + 3 + 132);
    EXPECT_EQ(Bytes(a.data.begin() + 19, a.data.begin() + 26),
              Cat({{0xC1, 0x00, 0x84}, Be32(256)}));
    Bytes key(a.data.begin() + 26, a.data.begin() + 90);
    const Bytes pin = {'9', '8', '7', '6', '5', '4'};
    // A digest that does not match uses the key up.
    EXPECT_EQ(unblock(key, pin, Digest("SHA256", {'x'})), 0x6A80);
    EXPECT_EQ(unblock(key, pin, Digest("SHA256", pin)), 0x6985);
    a = param();
    key.assign(a.data.begin() + 26, a.data.begin() + 90);
    ASSERT_EQ(Sw(Apdu::Logout(app_)), 0x9000);
    ASSERT_EQ(Ctl("tries 1-2 user APP 0"), "");
    EXPECT_EQ(unblock(key, pin, Digest("SHA256", pin)), 0x9000);
    EXPECT_EQ(Run(Apdu::PinInfo(app_, 1)).data, Bytes({3, 3, 1}));
    EXPECT_EQ(VerifyPin(*client_, app_, 1, "987654").sw, 0x9000);
}

}  // namespace
}  // namespace KvSim
