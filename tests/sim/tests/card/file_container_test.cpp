// Files and containers of an application, with their rights, and answers chained with 61xx.

#include <gtest/gtest.h>

#include <string>

#include "KvSimApdus.h"
#include "KvSimTokenFixture.h"
#include "KvSimTokenOps.h"

namespace KvSim {
namespace {

constexpr uint32_t kAnyone = 0xFF;
constexpr uint32_t kUserRight = 0x10;

class ObjectsTest : public CKvSimTokenTest {
protected:
    std::string PlugOptions() const override { return "space=5000"; }
    void SetUp() override {
        CKvSimTokenTest::SetUp();
        ASSERT_EQ(Sw(Apdu::AppCreate("APP", "admin123", 5, "123456", 3, kAnyone)), 0x9000);
        app_ = OpenApp(*client_, "APP");
        ASSERT_NE(app_, 0);
    }
    uint16_t app_ = 0;
};

Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return b;
}

TEST_F(ObjectsTest, FileLifeCycle) {
    EXPECT_EQ(Run(Apdu::FileList(app_)).data, Bytes({0}));
    ASSERT_EQ(Sw(Apdu::FileCreate(app_, "short", 1000, kAnyone, kAnyone)), 0x9000);
    ASSERT_EQ(Sw(Apdu::FileCreate(app_, "long", 20, kUserRight, kUserRight, true)), 0x9000);
    EXPECT_EQ(Sw(Apdu::FileCreate(app_, "short", 10, kAnyone, kAnyone)), 0x6A89);
    EXPECT_EQ(Sw(Apdu::FileCreate(app_, "big", 4000, kAnyone, kAnyone)), 0x6A84);  // space
    EXPECT_EQ(Sw(Apdu::FileCreate(app_, "", 10, kAnyone, kAnyone)), 0x6A80);
    EXPECT_EQ(Run(Apdu::FileList(app_)).data,
              Bytes({'s', 'h', 'o', 'r', 't', 0, 'l', 'o', 'n', 'g', 0, 0}));
    EXPECT_EQ(Run(Apdu::FileInfo(app_, "long")).data,
              Bytes({0, 0, 0, 20, 0, 0, 0, kUserRight, 0, 0, 0, kUserRight}));
    EXPECT_EQ(Sw(Apdu::FileInfo(app_, "none")), 0x6A82);

    // Writes and reads of several packets, at offsets, stopping at the file's end.
    const Bytes data = Pattern(700);
    ASSERT_EQ(Sw(Apdu::FileWrite(app_, "short", 300, data)), 0x9000);
    EXPECT_EQ(Run(Apdu::FileRead(app_, "short", 300, 700)).data, data);
    EXPECT_EQ(Run(Apdu::FileRead(app_, "short", 0, 4)).data, Bytes(4, 0));
    EXPECT_EQ(Run(Apdu::FileRead(app_, "short", 990, 100)).data,
              Bytes(data.end() - 10, data.end()));
    EXPECT_EQ(Sw(Apdu::FileRead(app_, "short", 1001, 1)), 0x6B00);
    EXPECT_EQ(Sw(Apdu::FileWrite(app_, "short", 990, Pattern(11))), 0x6A84);
    EXPECT_EQ(Sw(Apdu::FileRead(app_, "short", 0x10000, 1)), 0x6B00);  // offset bits in P2

    // The user's file needs the user PIN.
    EXPECT_EQ(Sw(Apdu::FileRead(app_, "long", 0, 1)), 0x6982);
    EXPECT_EQ(Sw(Apdu::FileDelete(app_, "long")), 0x6982);
    ASSERT_EQ(VerifyPin(*client_, app_, 1, "123456").sw, 0x9000);
    EXPECT_EQ(Run(Apdu::FileRead(app_, "long", 0, 20)).data, Bytes(20, 0));
    EXPECT_EQ(Sw(Apdu::FileDelete(app_, "long")), 0x9000);
    EXPECT_EQ(Sw(Apdu::FileDelete(app_, "long")), 0x6A82);
    EXPECT_EQ(Sw(Apdu::FileDelete(app_, "short")), 0x9000);
    EXPECT_EQ(Run(Apdu::FileList(app_)).data, Bytes({0}));
}

TEST_F(ObjectsTest, ContainerLifeCycleWithCertificates) {
    EXPECT_EQ(Sw(Apdu::CntList(app_)), 0x6A94);
    EXPECT_EQ(Sw(Apdu::CntCreate(app_, "C1")), 0x6982);  // needs the user PIN
    ASSERT_EQ(VerifyPin(*client_, app_, 1, "123456").sw, 0x9000);
    const BlkSimAnswerTag created = Run(Apdu::CntCreate(app_, "C1"));
    ASSERT_EQ(created.sw, 0x9000);
    ASSERT_EQ(created.data.size(), 2u);
    EXPECT_EQ(Sw(Apdu::CntCreate(app_, "C1")), 0x6E02);  // exists: the host then opens it
    EXPECT_EQ(Run(Apdu::CntOpen(app_, "C1")).data, created.data);
    ASSERT_EQ(Sw(Apdu::CntCreate(app_, std::string(64, 'n'))), 0x9000);
    EXPECT_EQ(Sw(Apdu::CntCreate(app_, std::string(65, 'n'))), 0x6700);
    const uint16_t cnt = static_cast<uint16_t>(created.data[0] << 8 | created.data[1]);
    EXPECT_EQ(Sw(Apdu::CntClose(app_, cnt)), 0x9000);

    EXPECT_EQ(Run(Apdu::CntInfo(app_, "C1")).data, Bytes(19, 0));
    const Bytes signing = Pattern(1500);
    const Bytes exchange = Pattern(300);
    ASSERT_EQ(Sw(Apdu::CertWrite(app_, cnt, true, signing)), 0x9000);
    EXPECT_EQ(Sw(Apdu::CertRead(app_, cnt, false)), 0x6A82);
    ASSERT_EQ(Sw(Apdu::CertWrite(app_, cnt, false, exchange)), 0x9000);
    Bytes expected = {0, 0, 0x05, 0xDC};
    expected.insert(expected.end(), signing.begin(), signing.end());
    EXPECT_EQ(Run(Apdu::CertRead(app_, cnt, true)).data, expected);
    EXPECT_EQ(Run(Apdu::CertRead(app_, cnt, false)).data.size(), 4u + exchange.size());
    const Bytes info = Run(Apdu::CntInfo(app_, "C1")).data;
    ASSERT_EQ(info.size(), 19u);
    EXPECT_EQ(info[9], 1);                                                   // signing certificate
    EXPECT_EQ(info[10], 1);                                                  // exchange certificate
    EXPECT_EQ(Sw(Apdu::CertWrite(app_, cnt, true, Pattern(4800))), 0x6A84);  // space
    EXPECT_EQ(Sw(Apdu::CertWrite(app_, 99, true, signing)), 0x6A82);

    std::string names;
    for (uint8_t b : Run(Apdu::CntList(app_)).data) {
        names += b == 0 ? '|' : static_cast<char>(b);
    }
    EXPECT_EQ(names, "C1|" + std::string(64, 'n') + "||");
    EXPECT_EQ(Sw(Apdu::CntDelete(app_, "C1")), 0x9000);
    EXPECT_EQ(Sw(Apdu::CntOpen(app_, "C1")), 0x6A82);
    EXPECT_EQ(Sw(Apdu::CertRead(app_, cnt, true)), 0x6A82);
    EXPECT_EQ(Sw(Apdu::Logout(app_)), 0x9000);
    EXPECT_EQ(Sw(Apdu::CntDelete(app_, std::string(64, 'n'))), 0x6982);
}

// A card holds 128 containers over all its applications, as many as the host's token cache
// keeps; one more is refused for space until one goes.
TEST_F(ObjectsTest, ContainersUpToTheCardsCapacity) {
    ASSERT_EQ(Sw(Apdu::AppCreate("OTHER", "admin123", 5, "123456", 3, kAnyone)), 0x9000);
    const uint16_t other = OpenApp(*client_, "OTHER");
    ASSERT_NE(other, 0);
    for (const uint16_t app : {app_, other}) {
        ASSERT_EQ(VerifyPin(*client_, app, 1, "123456").sw, 0x9000);
    }
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(Sw(Apdu::CntCreate(i % 2 == 0 ? app_ : other, "C" + std::to_string(i))), 0x9000)
            << i;
    }
    EXPECT_EQ(Sw(Apdu::CntCreate(app_, "one more")), 0x6A84);
    EXPECT_EQ(Sw(Apdu::CntCreate(app_, "C0")), 0x6E02) << "an existing one is still opened";
    ASSERT_EQ(Sw(Apdu::CntDelete(other, "C1")), 0x9000);
    EXPECT_EQ(Sw(Apdu::CntCreate(app_, "one more")), 0x9000);
}

TEST_F(ObjectsTest, LongAnswersComeInPiecesWhenChained) {
    const Bytes whole = Run(Apdu::DevInfo()).data;
    Ctl("fault 1-2 chain 100 count=0");
    BlkSimAnswerTag a = Run(Apdu::DevInfo());
    Bytes joined = a.data;
    EXPECT_EQ(a.data.size(), 100u);
    EXPECT_EQ(a.sw, 0x6164);
    a = Run({0x00, 0xC0, 0x00, 0x00, 0x64});
    joined.insert(joined.end(), a.data.begin(), a.data.end());
    EXPECT_EQ(a.sw, 0x6158);  // 88 bytes left
    a = Run({0x00, 0xC0, 0x00, 0x00, 0x58});
    joined.insert(joined.end(), a.data.begin(), a.data.end());
    EXPECT_EQ(a.sw, 0x9000);
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(Sw({0x00, 0xC0, 0x00, 0x00, 0x10}), 0x6985);

    // Another command drops what was left; short answers stay whole.
    EXPECT_EQ(Run(Apdu::DevInfo()).sw, 0x6164);
    EXPECT_EQ(Run(Apdu::Random(8)).sw, 0x9000);
    EXPECT_EQ(Sw({0x00, 0xC0, 0x00, 0x00, 0x64}), 0x6985);
}

}  // namespace
}  // namespace KvSim
