// The card survives whatever a host sends: every instruction with random data, and known
// commands cut short, grown or with bytes changed, answer with a status word and leave the
// card working. Run directly on the card (no daemon), so that the sanitizers see every path.

#include <gtest/gtest.h>

#include <random>

#include "KvSimApdus.h"
#include "KvSimCard.h"
#include "KvSimCardState.h"
#include "KvSimRecord.h"

namespace KvSim {
namespace {

using Apdu::Be32;
using Apdu::Cat;
using Apdu::Extended;

class RobustnessTest : public ::testing::Test {
protected:
    Bytes Send(const Bytes& apdu) {
        BlkSimExecInfoTag info;
        Bytes answer = card_.Execute(apdu, BlkSimPiecesTag{}, &info);
        while (card_.Pending()) {
            // A fingerprint or button operation: end it the way a user would.
            std::string error;
            if (!card_.Poll() && !card_.UserEvent("finger timeout", &info, &error) &&
                !card_.UserEvent("button refuse", &info, &error)) {
                break;
            }
        }
        return answer;
    }
    uint16_t Sw(const Bytes& apdu) {
        const Bytes a = Send(apdu);
        return a.size() < 2 ? 0 : static_cast<uint16_t>(a[a.size() - 2] << 8 | a.back());
    }

    // An application with the user PIN verified and a container with SM2 and RSA-1024 key
    // pairs, so that random commands reach deep into the handlers.
    void SetUp() override {
        BlkSimCardTag content = NewCard("ROBUST");
        content.fingerprint = true;
        card_ = CKvSimCard(content);
        ASSERT_EQ(Sw(Apdu::AppCreate("APP", "admin123", 15, "123456", 15, 0xFF)), 0x9000);
        const Bytes open = Send(Apdu::AppOpen("APP"));
        ASSERT_GE(open.size(), 12u);
        app_ = static_cast<uint16_t>(open[8] << 8 | open[9]);
        const Bytes random = Send(Apdu::Random(8));
        Apdu::Challenge8 c;
        std::copy(random.begin(), random.begin() + 8, c.begin());
        ASSERT_EQ(Sw(Apdu::Verify(app_, 1, "123456", c)), 0x9000);
        ASSERT_EQ(Sw(Apdu::CntCreate(app_, "C")), 0x9000);
        ASSERT_EQ(Sw(Apdu::Tagged1(0xEA, Cat({Apdu::Ids(app_, 1), {0, 0, 0x81, 0x02}}))), 0x9000);
        ASSERT_EQ(Sw(Extended({0x80, 0x54, 0, 0}, Cat({Apdu::Ids(app_, 1), {0x04, 0x00}}))),
                  0x6A80);  // RSA beside SM2 is refused
        ASSERT_EQ(Sw(Extended({0x80, 0x70, 0, 0}, Cat({Apdu::Ids(app_, 1), Be32(256)}))), 0x9000);
    }

    // Key generation is left out: a random RSA-4,096 generation would only cost time.
    static bool Generates(const Bytes& apdu) {
        return apdu.size() > 1 &&
               (apdu[1] == 0x54 || apdu[1] == 0x70 ||
                (apdu[1] == 0x33 && apdu.size() > 7 && (apdu[5] == 0xEA || apdu[7] == 0xEA)));
    }

    CKvSimCard card_{NewCard("")};
    uint16_t app_ = 0;
};

TEST_F(RobustnessTest, EveryInstructionWithRandomDataAnswersAStatusWord) {
    std::mt19937 rng(1234);
    const uint8_t classes[] = {0x00, 0x80, 0x84};
    for (int round = 0; round < 40; ++round) {
        for (uint8_t cla : classes) {
            for (int ins = 0; ins < 256; ++ins) {
                const size_t n = rng() % 300;
                Bytes data(n);
                for (uint8_t& b : data) {
                    b = static_cast<uint8_t>(rng());
                }
                // Most data starts with the application and container ids.
                if (n >= 4 && rng() % 2 == 0) {
                    data[0] = 0;
                    data[1] = static_cast<uint8_t>(app_);
                    data[2] = 0;
                    data[3] = 1;
                }
                const Bytes apdu =
                    Extended({cla, static_cast<uint8_t>(ins), static_cast<uint8_t>(rng() % 4),
                              static_cast<uint8_t>(rng() % 4)},
                             data);
                if (Generates(apdu)) {
                    continue;
                }
                SCOPED_TRACE(ToHex(apdu));
                ASSERT_GE(Send(apdu).size(), 2u);
            }
        }
    }
    // Still working.
    EXPECT_EQ(Sw(Apdu::DevInfo()), 0x9000);
}

TEST_F(RobustnessTest, KnownCommandsCutGrownOrChangedAnswerAStatusWord) {
    const Bytes ids = Apdu::Ids(app_, 1);
    const std::vector<Bytes> corpus = {
        Extended({0x80, 0x74, 0x02, 0x00}, Cat({ids, Bytes(32, 1)})),
        Apdu::Tagged2(0xED, Cat({ids, {0, 0}, Be32(256), Bytes(64 + 32, 2), Be32(4), Bytes(4, 3)})),
        Apdu::Tagged2(0xEF, Cat({ids, Be32(0x81), Be32(36), Be32(256), Bytes(32, 4)})),
        Apdu::Tagged2(
            0xEF,
            Cat({ids, {0x00, 0x01, 0x03, 0x02}, Be32(12), Be32(0x401), Be32(4), Bytes(4, 5)})),
        Extended({0x80, 0x72, 0, 0},
                 Cat({ids, Be32(0x20100), Be32(0x401), Be32(256), Bytes(96, 6)})),
        Extended({0x80, 0x78, 0, 0}, Cat({ids, Be32(256), Bytes(64, 7), Be32(0x401)})),
        Extended({0x80, 0xA4, 0, 0},
                 Cat({ids, {0, 1}, Be32(0x402), {0, 16}, Bytes(16, 0), Be32(0), Be32(0)})),
        Extended({0x80, 0x82, 0, 0}, Cat({ids, Be32(0x401), Be32(0)})),
        Extended({0x80, 0x84, 0, 0}, Cat({ids, Be32(0x401), Be32(256), Bytes(64, 8), Be32(256),
                                          Bytes(64, 9), Be32(0), Be32(0)})),
        Extended({0x80, 0x3B, 0x03, 0x03},
                 Cat({{0xC0, 0, 4}, ids, {0xC1, 0, 1, 1, 0xC2, 0, 97}, Bytes(97, 1)})),
        Extended({0x80, 0x57, 0x02, 0x01},
                 Cat({Bytes(ids.begin(), ids.begin() + 2), {1, 1}, Bytes(16, 0), Bytes(4, 0)})),
        Extended({0x80, 0x33, 0x53, 0x4D}, Cat({{0, 0, 0, 8}, Bytes(4, 0x80), Bytes(16, 0)})),
        Extended({0x80, 0x33, 0x4B, 0x4E}, Cat({{0x02, 0, 0, 8}, Bytes(64, 3)})),
        {0x80, 0x33, 0x00, 0x01, 0x05, 0xED, 0x01, 0x02, 0x00, 0x00},
        {0x00, 0xC2, 0x00, 0x00, 0x03, 0x80, 0x04, 0x00},
    };
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        for (const Bytes& base : corpus) {
            Bytes apdu = base;
            switch (rng() % 3) {
                case 0:
                    apdu.resize(rng() % apdu.size());
                    break;
                case 1:
                    apdu.insert(apdu.end(), rng() % 40, static_cast<uint8_t>(rng()));
                    break;
                default:
                    for (int i = 0; i < 3; ++i) {
                        apdu[rng() % apdu.size()] = static_cast<uint8_t>(rng());
                    }
                    break;
            }
            if (Generates(apdu)) {
                continue;
            }
            SCOPED_TRACE(ToHex(apdu));
            ASSERT_GE(Send(apdu).size(), 2u);
        }
        if (round % 50 == 0) {
            Send({0x00, 0xC2, 0x00, 0x00, 0x00});  // ends whatever ENVELOPE gathered
        }
    }
    EXPECT_EQ(Sw(Apdu::DevInfo()), 0x9000);
}

}  // namespace
}  // namespace KvSim
