// ENVELOPE reassembly, answers in 6AA6 pieces, injected status words, and what the APDU log
// and the state files leave out: no private key, credential or PIN in plain.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "KvSimKeyFixture.h"
#include "KvSimPkCrypto.h"
#include "KvSimRecord.h"

namespace KvSim {
namespace {

using Apdu::Be32;
using Apdu::Cat;

class ChainingTest : public CKvSimKeyTest {
protected:
    std::string StateText() {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(daemon_.StateDir())) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }
};

TEST_F(ChainingTest, EnvelopePiecesMakeOneCommand) {
    ASSERT_EQ(Sw(Apdu::FileCreate(app_, "big", 600, 0xFF, 0xFF)), 0x9000);
    const Bytes data(590, 0xAB);
    const Bytes whole = Apdu::FileWrite(app_, "big", 0, data);
    ASSERT_GT(whole.size(), 510u);
    // Pieces of 255, 255 and the rest, then the empty ENVELOPE runs them.
    for (size_t at = 0; at < whole.size(); at += 255) {
        const size_t n = std::min<size_t>(255, whole.size() - at);
        Bytes piece = {0x00, 0xC2, 0x00, 0x00, static_cast<uint8_t>(n)};
        Append(piece, whole.data() + at, n);
        ASSERT_EQ(Sw(piece), 0x9000);
    }
    ASSERT_EQ(Sw({0x00, 0xC2, 0x00, 0x00, 0x00}), 0x9000);
    EXPECT_EQ(Run(Apdu::FileRead(app_, "big", 0, 590)).data, data);
    // An empty ENVELOPE with nothing gathered is no command.
    EXPECT_EQ(Sw({0x00, 0xC2, 0x00, 0x00, 0x00}), 0x6700);
}

TEST_F(ChainingTest, LongAnswersComeIn6AA6Pieces) {
    Ctl("fault 1-2 a6 100");
    BlkSimAnswerTag a = Run(Apdu::DevInfo());
    EXPECT_EQ(a.sw, 0x6AA6);
    Bytes all = a.data;
    for (int i = 0; i < 5 && a.sw == 0x6AA6; ++i) {
        a = Run({0x00, 0xA6, 0x00, 0x00, 0x08});
        all.insert(all.end(), a.data.begin(), a.data.end());
    }
    EXPECT_EQ(a.sw, 0x9000);
    EXPECT_EQ(all, Run(Apdu::DevInfo()).data);
}

TEST_F(ChainingTest, InjectedStatusWordsReplaceTheAnswer) {
    for (const char* sw : {"6FF2", "6FFA", "6FFB", "6FFF"}) {
        Ctl(std::string("fault 1-2 sw ") + sw);
        EXPECT_EQ(Sw(Apdu::DevInfo()), std::stoul(sw, nullptr, 16)) << sw;
    }
}

TEST_F(ChainingTest, NoPrivateKeyInTheLogOrTheStateFiles) {
    SimPkey sm2 = Sm2Generate();
    const Bytes d = Sm2PrivateScalar(sm2.get());
    ASSERT_EQ(Sw(Apdu::Tagged2(0xEF, Cat({Ids(), Be32(0x81), Be32(36), Be32(256), d}))), 0x9000);
    // A decryption with it: the plaintext is not logged either.
    BlkSimSm2CipherTag c;
    const Bytes secret = {0x5E, 0xC2, 0xE7, 0x5E, 0xC2, 0xE7, 0x5E, 0xC2};
    ASSERT_TRUE(Sm2Encrypt(sm2.get(), secret, &c));
    const BlkSimAnswerTag plain =
        Run(Apdu::Tagged2(0xED, Cat({Ids(), {0x00, 0x00}, Be32(256), c.c1, c.c3, Be32(8), c.c2})));
    ASSERT_EQ(plain.data, Cat({Be32(8), secret}));
    const std::string log = Ctl("log 1-2");
    const std::string state = StateText();
    for (const std::string& hidden : {ToHex(d), ToHex(secret)}) {
        EXPECT_EQ(log.find(hidden), std::string::npos);
        EXPECT_EQ(state.find(hidden), std::string::npos);
    }
    // The key is still there after a restart.
    client_.reset();
    ASSERT_TRUE(daemon_.Stop());
    ASSERT_TRUE(daemon_.Start());
    client_ = std::make_unique<CKvSimHidClient>();
    ASSERT_EQ(client_->Open(kPort), 0);
    ASSERT_EQ(OpenApp(*client_, "APP"), app_);
    const BlkSimAnswerTag pub = Run(Apdu::Extended({0x80, 0x88, 0x01, 0x00}, Ids()));
    EXPECT_EQ(Bytes(pub.data.begin() + 4, pub.data.end()), Sm2PublicXY(sm2.get()));
}

}  // namespace
}  // namespace KvSim
