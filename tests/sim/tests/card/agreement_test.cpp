// SM2 key exchange: two containers of the card agree, one as initiator (80 82, 80 86) and one
// as responder (80 84), and end with the same session key; other identities give other keys.

#include <gtest/gtest.h>

#include "KvSimKeyFixture.h"

namespace KvSim {
namespace {

using Apdu::Be32;
using Apdu::Cat;
using Apdu::Extended;

constexpr uint32_t kSm4Ecb = 0x401;

Bytes Be16(uint16_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes WithLength(const Bytes& id) {
    return Cat({Be32(static_cast<uint32_t>(id.size())), id});
}

class AgreementTest : public CKvSimKeyTest {
protected:
    void SetUp() override {
        CKvSimKeyTest::SetUp();
        const BlkSimAnswerTag b = Run(Apdu::CntCreate(app_, "B"));
        ASSERT_EQ(b.sw, 0x9000);
        cntB_ = static_cast<uint16_t>(b.data[0] << 8 | b.data[1]);
        for (uint16_t cnt : {cnt_, cntB_}) {
            ASSERT_EQ(Sw(Apdu::Tagged1(0xEA, Cat({Apdu::Ids(app_, cnt), {0, 0, 0x81, 0x02}}))),
                      0x9000);
        }
    }
    // bits(u32) X Y of a container's exchange key.
    Bytes Key(uint16_t cnt) {
        return Run(Extended({0x80, 0x88, 0x01, 0x00}, Apdu::Ids(app_, cnt))).data;
    }
    // The two key ids of one exchange, initiator's first.
    std::pair<uint16_t, uint16_t> Exchange(const Bytes& idA, const Bytes& idB,
                                           const Bytes& idBSays) {
        const BlkSimAnswerTag start =
            Run(Extended({0x80, 0x82, 0, 0}, Cat({Ids(), Be32(kSm4Ecb), WithLength(idA)})));
        EXPECT_EQ(start.sw, 0x9000);
        EXPECT_EQ(start.data.size(), 4u + 64 + 4);
        const Bytes pointA(start.data.begin(), start.data.begin() + 68);
        const Bytes handle(start.data.end() - 4, start.data.end());
        const BlkSimAnswerTag responder =
            Run(Extended({0x80, 0x84, 0, 0}, Cat({Apdu::Ids(app_, cntB_), Be32(kSm4Ecb), Key(cnt_),
                                                  pointA, WithLength(idB), WithLength(idBSays)})));
        EXPECT_EQ(responder.sw, 0x9000);
        EXPECT_EQ(responder.data.size(), 4u + 64 + 4);
        const Bytes pointB(responder.data.begin(), responder.data.begin() + 68);
        const BlkSimAnswerTag finish = Run(Extended(
            {0x80, 0x86, 0, 0}, Cat({Ids(), handle, Key(cntB_), pointB, WithLength(idB)})));
        EXPECT_EQ(finish.sw, 0x9000);
        EXPECT_EQ(finish.data.size(), 4u);
        // The handle served once.
        EXPECT_EQ(Sw(Extended({0x80, 0x86, 0, 0},
                              Cat({Ids(), handle, Key(cntB_), pointB, WithLength(idB)}))),
                  0x6A82);
        return {static_cast<uint16_t>(finish.data[2] << 8 | finish.data[3]),
                static_cast<uint16_t>(responder.data[70] << 8 | responder.data[71])};
    }
    // Enciphers with one key, deciphers with the other.
    Bytes RoundTrip(uint16_t kidA, uint16_t kidB, const Bytes& plain) {
        const Bytes init = Cat({Be32(kSm4Ecb), Be16(0), Be32(0), Be32(0)});
        EXPECT_EQ(Sw(Extended({0x80, 0xA4, 0, 0}, Cat({Ids(), Be16(kidA), init}))), 0x9000);
        const Bytes cipher =
            Run(Extended({0x80, 0xA6, 0, 0}, Cat({Ids(), Be16(kidA), plain}))).data;
        const Bytes idsB = Apdu::Ids(app_, cntB_);
        EXPECT_EQ(Sw(Extended({0x80, 0xAC, 0, 0}, Cat({idsB, Be16(kidB), init}))), 0x9000);
        return Run(Extended({0x80, 0xAE, 0, 0}, Cat({idsB, Be16(kidB), cipher}))).data;
    }

    uint16_t cntB_ = 0;
};

TEST_F(AgreementTest, BothSidesEndWithTheSameKey) {
    const Bytes plain(32, 0x61);
    const auto kids =
        Exchange({'A', 'L', 'I', 'C', 'E'}, {'B', 'O', 'B'}, {'A', 'L', 'I', 'C', 'E'});
    EXPECT_EQ(RoundTrip(kids.first, kids.second, plain), plain);
    // The responder thinks the initiator is someone else: the keys differ.
    const auto wrong = Exchange({'A', 'L', 'I', 'C', 'E'}, {'B', 'O', 'B'}, {'E', 'V', 'E'});
    EXPECT_NE(RoundTrip(wrong.first, wrong.second, plain), plain);
}

TEST_F(AgreementTest, AContainerWithoutAnSm2KeyCannotAgree) {
    ASSERT_EQ(Sw(Apdu::CntCreate(app_, "EMPTY")), 0x9000);
    EXPECT_EQ(Sw(Extended({0x80, 0x82, 0, 0}, Cat({Apdu::Ids(app_, 3), Be32(kSm4Ecb), Be32(0)}))),
              0x6A82);
}

}  // namespace
}  // namespace KvSim
