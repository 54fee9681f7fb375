// The card's device and application commands, and its answers to malformed commands.

#include <gtest/gtest.h>

#include <string>

#include "KvSimApdus.h"
#include "KvSimTokenFixture.h"
#include "KvSimTokenOps.h"

namespace KvSim {
namespace {

uint32_t Be32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
uint16_t Be16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}
std::string Field(const Bytes& b, size_t at, size_t width) {
    const std::string s(b.begin() + static_cast<long>(at),
                        b.begin() + static_cast<long>(at + width));
    return s.substr(0, s.find('\0'));
}

class DeviceTest : public CKvSimTokenTest {
protected:
    std::string PlugOptions() const override {
        return "serial=SN0123 version=1.2.3.4 space=100000";
    }
};

TEST_F(DeviceTest, DeviceInformationHasThe288ByteLayout) {
    const BlkSimAnswerTag a = Run(Apdu::DevInfo());
    ASSERT_EQ(a.sw, 0x9000);
    ASSERT_EQ(a.data.size(), 288u);
    EXPECT_EQ(Field(a.data, 4, 64), "vtoken simulator");
    EXPECT_EQ(Field(a.data, 68, 64), "vtoken test issuer");
    EXPECT_EQ(Field(a.data, 132, 32), "vtoken");
    EXPECT_EQ(Field(a.data, 164, 32), "SN0123");
    EXPECT_EQ(Bytes(a.data.begin() + 196, a.data.begin() + 200), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(Be32(a.data, 200), 0x0000041Eu);  // SM4, DES, 3DES, AES
    EXPECT_EQ(Be32(a.data, 204), 0x00030F00u);  // RSA, SM2
    EXPECT_EQ(Be32(a.data, 208), 0x00000037u);
    EXPECT_EQ(Be32(a.data, 212), 0x00000400u);  // device authentication with SM4
    EXPECT_EQ(Be32(a.data, 216), 100000u);
    EXPECT_EQ(Be32(a.data, 220), 100000u);
    EXPECT_EQ(Be16(a.data, 224), 2048);  // transfer limit
    EXPECT_EQ(Be16(a.data, 226), 1);     // PINs only, no fingerprint sensor
    EXPECT_EQ(Be16(a.data, 228), 1);
    EXPECT_EQ(Bytes(a.data.begin() + 230, a.data.end()), Bytes(58, 0));
}

TEST_F(DeviceTest, LabelAndFreeSpaceShowInTheDeviceInformation) {
    EXPECT_EQ(Sw(Apdu::SetLabel("My token")), 0x9000);
    EXPECT_EQ(Sw(Apdu::SetLabel(std::string(33, 'x'))), 0x6700);
    EXPECT_EQ(Sw(Apdu::SetLabel(std::string(32, 'y'))), 0x9000);
    ASSERT_EQ(Sw(Apdu::AppCreate("APP", "admin123", 10, "123456", 6, 0xFF)), 0x9000);
    const uint16_t app = OpenApp(*client_, "APP");
    ASSERT_EQ(Sw(Apdu::FileCreate(app, "f", 1000, 0xFF, 0xFF)), 0x9000);
    const Bytes info = Run(Apdu::DevInfo()).data;
    ASSERT_EQ(info.size(), 288u);
    EXPECT_EQ(Field(info, 132, 32), std::string(32, 'y'));
    EXPECT_EQ(Be32(info, 220), 99000u);
}

TEST_F(DeviceTest, RandomAnswersTheAskedCount) {
    const Bytes first = Run(Apdu::Random(8)).data;
    EXPECT_EQ(first.size(), 8u);
    EXPECT_NE(Run(Apdu::Random(8)).data, first);
    EXPECT_EQ(Run(Apdu::Random(4096)).data.size(), 4096u);  // many packets
    EXPECT_EQ(Sw(Apdu::Random(0)), 0x6700);
    EXPECT_EQ(Sw(Apdu::Random(4097)), 0x6700);
}

TEST_F(DeviceTest, MalformedAndUnknownCommandsGetTheirStatusWords) {
    struct {
        Bytes apdu;
        uint16_t sw;
    } const cases[] = {
        {{0x80, 0xFF, 0x00, 0x00}, 0x6D00},                          // unknown instruction
        {{0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x6E00},        // known one, other class
        {{0x80, 0x04, 0x00, 0x00, 0x05, 0x01, 0x02}, 0x6700},        // Lc beyond the data
        {{0x80, 0x24, 0x00, 0x00, 0x00, 0x00, 0x03, 'A'}, 0x6700},   // extended Lc too
        {{0x80, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00}, 0x6A86},        // P1 not 0
        {{0x80, 0x33, 0x00, 0x00, 0x03, 0xC9, 0x01, 0x00}, 0x6A81},  // tag not known
        {{0x80, 0x33, 0x00, 0x00, 0x03, 0xE3, 0x05, 0x00}, 0x6700},  // tag length too long
        {{0x80, 0x33, 0x4B, 0x00, 0x01, 0x00}, 0x6A86},  // neither tagged nor secure channel
        {{0x80, 0x14, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x01}, 0x6A88},  // no open app
        {{0x00, 0xC0, 0x00, 0x00, 0x10}, 0x6985},  // GET RESPONSE with nothing pending
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sw(c.apdu), c.sw) << "command " << ::testing::PrintToString(c.apdu);
    }
}

class AppTest : public CKvSimTokenTest {};

TEST_F(AppTest, ApplicationLifeCycle) {
    EXPECT_EQ(Sw(Apdu::AppList()), 0x6A88);  // none yet
    ASSERT_EQ(Sw(Apdu::AppCreate("APP1", "admin123", 14, "123456", 6, 0x11)), 0x9000);
    EXPECT_EQ(Sw(Apdu::AppCreate("APP1", "admin123", 14, "123456", 6, 0x11)), 0x6A89);
    ASSERT_EQ(Sw(Apdu::AppCreateTagged("APP2", "admin123", "123456", 0, 259)), 0x9000);
    EXPECT_EQ(Run(Apdu::AppList()).data, Bytes({'A', 'P', 'P', '1', 0, 'A', 'P', 'P', '2', 0, 0}));

    const BlkSimAnswerTag open = Run(Apdu::AppOpen("APP1"));
    ASSERT_EQ(open.sw, 0x9000);
    // Rights, administrator and user tries, two zero bytes, the application id.
    EXPECT_EQ(open.data, Bytes({0, 0, 0, 0x11, 14, 6, 0, 0, 0, 1}));
    EXPECT_EQ(Sw(Apdu::AppOpen("NONE")), 0x6A88);
    EXPECT_EQ(Sw(Apdu::AppClose(1)), 0x9000);
    EXPECT_EQ(Sw(Apdu::AppClose(1)), 0x6A88);
    EXPECT_EQ(Sw(Apdu::PinInfo(1, 1)), 0x6A88);  // closed

    EXPECT_EQ(Sw(Apdu::AppDelete("APP1")), 0x9000);
    EXPECT_EQ(Sw(Apdu::AppDelete("APP1")), 0x6A88);
    EXPECT_EQ(Run(Apdu::AppList()).data, Bytes({'A', 'P', 'P', '2', 0, 0}));
    // A new application gets an id of its own, not the deleted one's.
    ASSERT_EQ(Sw(Apdu::AppCreate("APP3", "admin123", 14, "123456", 6, 0x11)), 0x9000);
    EXPECT_EQ(OpenApp(*client_, "APP3"), 3);
}

TEST_F(AppTest, CreationRecordsAreChecked) {
    struct {
        Bytes apdu;
        uint16_t sw;
    } const cases[] = {
        {Apdu::AppCreate("", "admin123", 14, "123456", 6, 0x11), 0x6A80},   // no name
        {Apdu::AppCreate("A", "", 14, "123456", 6, 0x11), 0x6A80},          // no PIN
        {Apdu::AppCreate("A", "admin123", 16, "123456", 6, 0x11), 0x6A80},  // tries
        {Apdu::AppCreate("A", "admin123", 14, "123456", 0, 0x11), 0x6A80},
        {Bytes({0x80, 0x20, 0x00, 0x00, 0x00, 0x00, 0x01, 'A'}), 0x6700},  // short record
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sw(c.apdu), c.sw);
    }
    EXPECT_EQ(Sw(Apdu::AppList()), 0x6A88);
}

class LongOpenTest : public CKvSimTokenTest {
protected:
    std::string PlugOptions() const override { return "longopen=1"; }
};

TEST_F(LongOpenTest, OpenAnswerCarriesTheTaggedCreationValue) {
    ASSERT_EQ(Sw(Apdu::AppCreateTagged("APP", "admin123", "123456", 0, 259)), 0x9000);
    const BlkSimAnswerTag open = Run(Apdu::AppOpen("APP"));
    ASSERT_EQ(open.data.size(), 12u);
    EXPECT_EQ(open.data[11], 0x03);  // low byte of 259
}

}  // namespace
}  // namespace KvSim
