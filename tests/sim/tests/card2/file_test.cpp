// Files of the second card: the device commands, SELECT, creating and deleting under directory
// authentication, transparent EFs, and how long an authentication lasts.

#include <gtest/gtest.h>

#include "KvSim2Apdus.h"
#include "KvSim2Host.h"
#include "KvSim2TokenFixture.h"

namespace KvSim {
namespace {

class FileTest : public CKvSim2TokenTest {
protected:
    std::string PlugOptions() const override { return "serial=12345 version=1.42 space=65536"; }
    // An application DF made as a host makes one: device authentication at the MF, then the DF.
    void MakeApp(uint16_t id) {
        ASSERT_EQ(Sw(Apdu2::SelectMf()), 0x9000);
        ASSERT_EQ(Host2::AuthDevice(*client_), 0x9000);
        ASSERT_EQ(Sw(Apdu2::CreateDf(id, 0x7800)), 0x9000);
    }
};

TEST_P(FileTest, GetInfoAndTheSerialRecordDescribeTheCard) {
    BlkSimAnswerTag info = Run(Apdu2::GetInfo());
    ASSERT_EQ(info.sw, 0x9000);
    ASSERT_EQ(info.data.size(), 15u);
    EXPECT_EQ(info.data[3], 1);
    EXPECT_EQ(info.data[4], 42);
    // 65,536 bytes in all: the device record file takes 512 of them.
    EXPECT_EQ(info.data[5], 0x00);
    EXPECT_EQ(info.data[6], 0x00);
    EXPECT_EQ(info.data[7], 0x01);
    EXPECT_EQ(info.data[13] << 8 | info.data[14], 65536 - 512);
    EXPECT_EQ(info.data[9], '9');  // the MF is the current DF
    MakeApp(0xAD01);
    info = Run(Apdu2::GetInfo());
    EXPECT_NE(info.data[9], '9');
    EXPECT_EQ(Sw(Apdu2::SelectMf()), 0x9000);
    EXPECT_EQ(Run(Apdu2::GetInfo()).data[9], '9');

    Bytes record;
    ASSERT_EQ(client_->SerialRecord(&record), 0);
    const Bytes expected = {'v', 't', 'o', 'k', 'e', 'n', 0, 0x39, 0x30, 0, 0, 0, 0, 0x90, 0x00};
    EXPECT_EQ(record, expected);
}

TEST_P(FileTest, CreatingNeedsTheDirectoryAuthenticated) {
    EXPECT_EQ(Sw(Apdu2::CreateDf(0xAD01, 0x7800)), 0x6982);
    // A wrong device cryptogram costs a try of the device key.
    EXPECT_EQ(Host2::AuthDevice(*client_, Bytes(16, 0x11)), 0x63C9);
    EXPECT_EQ(Sw(Apdu2::ExternalAuth(0, Bytes(8, 0))), 0x6985);  // no challenge
    MakeApp(0xAD01);
    // The new DF is current and counts as authenticated through the MF above it.
    EXPECT_EQ(Sw(Apdu2::CreateBinary(0xEF01, 0x100)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::CreateBinary(0xEF01, 0x100)), 0x6A89);
    EXPECT_EQ(Sw(Apdu2::CreateKeyFile(0x0014)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::CreateBinary(0x0021, 65000)), 0x6A84);
    struct {
        const char* what;
        Bytes apdu;
        uint16_t sw;
    } const refusals[] = {
        {"short data", Apdu2::Short({0x80, 0xE0, 0x00, 0x03}, Bytes(12, 0)), 0x6700},
        {"unknown type", Apdu2::Short({0x80, 0xE0, 0x00, 0x07}, Bytes(13, 0)), 0x6A86},
        {"size 0", Apdu2::CreateBinary(0x0022, 0), 0x6A80},
        {"SM2 file of 1,024 bits", Apdu2::Short({0x80, 0xE0, 0x00, 0x18}, Bytes(14, 0)), 0x6A80},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(Sw(r.apdu), r.sw);
    }
}

TEST_P(FileTest, AuthenticationsLastWhileTheCurrentDfIsBelowTheirs) {
    MakeApp(0xAD01);
    EXPECT_EQ(Sw(Apdu2::CreateDf(0xDF11, 0x1C00)), 0x9000);
    // Another process selects the MF: the device stays authenticated until power is lost.
    EXPECT_EQ(Sw(Apdu2::SelectMf()), 0x9000);
    EXPECT_EQ(Sw(Apdu2::CreateDf(0xAD02, 0x7800)), 0x9000);
    Ctl("replug 1-2");
    ASSERT_EQ(client_->OpenAtPort(kPort), 0);
    EXPECT_EQ(Sw(Apdu2::CreateDf(0xAD03, 0x7800)), 0x6982);
    // The directory key authenticates one DF and those below it.
    EXPECT_EQ(Sw(Apdu2::SelectDf(0xAD01)), 0x9000);
    EXPECT_EQ(Host2::AuthDir(*client_, Bytes(8, 0x22)), 0x6300);
    EXPECT_EQ(Host2::AuthDir(*client_), 0x9000);
    EXPECT_EQ(Sw(Apdu2::SelectDf(0xDF11)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::CreateBinary(0xEF01, 0x800)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::SelectMf()), 0x9000);
    EXPECT_EQ(Sw(Apdu2::SelectDf(0xAD01)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::CreateBinary(0x0021, 0x10)), 0x6982);
    // Selecting fails without changing anything.
    EXPECT_EQ(Sw(Apdu2::SelectDf(0xDF99)), 0x6A82);
    EXPECT_EQ(Sw(Apdu2::SelectEf(0x0099)), 0x6A82);
    EXPECT_EQ(Sw(Apdu2::SelectDf(0xDF11)), 0x9000);
}

TEST_P(FileTest, TransparentEfsReadAndWriteWithinTheirSize) {
    MakeApp(0xAD01);
    ASSERT_EQ(Sw(Apdu2::CreateBinary(0x0021, 300)), 0x9000);
    // A new EF reads as erased: its length header says nothing was written.
    EXPECT_EQ(Run(Apdu2::ReadBinary(0, 2)).data, Bytes({0xFF, 0xFF}));
    EXPECT_EQ(Sw(Apdu2::UpdateBinary(0, {0x01, 0x2C})), 0x9000);
    const Bytes data(128, 0x5A);
    EXPECT_EQ(Sw(Apdu2::UpdateBinary(2, data)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::UpdateBinary(0x0102, Bytes(42, 0x11))), 0x9000);
    EXPECT_EQ(Run(Apdu2::ReadBinary(0, 2)).data, Bytes({0x01, 0x2C}));
    EXPECT_EQ(Run(Apdu2::ReadBinary(2, 0x80)).data, data);
    // Reading past the end gives what is there and 6282.
    const BlkSimAnswerTag tail = Run(Apdu2::ReadBinary(290, 0x20));
    EXPECT_EQ(tail.sw, 0x6282);
    EXPECT_EQ(tail.data, Bytes(10, 0x11));
    EXPECT_EQ(Sw(Apdu2::ReadBinary(300, 1)), 0x6B00);
    EXPECT_EQ(Sw(Apdu2::UpdateBinary(299, {1, 2})), 0x6700);
    EXPECT_EQ(Sw(Apdu2::UpdateBinary(301, {1})), 0x6B00);
    // Deleting needs the directory authenticated; the current EF goes with the file.
    EXPECT_EQ(Sw(Apdu2::DeleteFile(0x0021)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::ReadBinary(0, 2)), 0x6986);
    EXPECT_EQ(Sw(Apdu2::DeleteFile(0x0021)), 0x6A82);
    EXPECT_EQ(Sw(Apdu2::CreateKeyFile(0x0014)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::ReadBinary(0, 2)), 0x6981);
    // CLEAR DF empties the current DF.
    EXPECT_EQ(Sw(Apdu2::ClearDf()), 0x9000);
    EXPECT_EQ(Sw(Apdu2::SelectEf(0x0014)), 0x6A82);
    EXPECT_EQ(Sw(Apdu2::SelectMf()), 0x9000);
    EXPECT_EQ(Sw(Apdu2::SelectDf(0xAD01)), 0x9000);
    Ctl("replug 1-2");
    ASSERT_EQ(client_->OpenAtPort(kPort), 0);
    EXPECT_EQ(Sw(Apdu2::SelectDf(0xAD01)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::ClearDf()), 0x6982);
    EXPECT_EQ(Sw(Apdu2::DeleteFile(0x0014)), 0x6982);
}

TEST_P(FileTest, UnknownCommandsAndClasses) {
    EXPECT_EQ(Sw({0x80, 0x99, 0x00, 0x00, 0x00}), 0x6D00);
    EXPECT_EQ(Sw({0x04, 0xB0, 0x00, 0x00, 0x04, 1, 2, 3, 4, 0x10}), 0x6E00);
    EXPECT_EQ(Sw({0x80, 0xA4, 0x00, 0x00, 0x00}), 0x6E00);
    EXPECT_EQ(Sw({0x00, 0xA4, 0x00, 0x00, 0x05, 1, 2}), 0x6700);
    EXPECT_EQ(Sw({0x00, 0xC0, 0x00, 0x00, 0x10}), 0x6985);
}

KV_SIM2_BOTH_TRANSPORTS(FileTest);

}  // namespace
}  // namespace KvSim
