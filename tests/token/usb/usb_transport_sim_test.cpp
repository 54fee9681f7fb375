// Every framing against the virtual token: round trips, long answers, the answer to reset,
// the token's busy and error forms, and answers that do not fit.

#include <gtest/gtest.h>

#include <vector>

#include "KvSimApdus.h"
#include "base/usb/KvUsbResult.h"
#include "usb_framing_fixture.h"

namespace KvUsbTest {
namespace {

const KvSim::Bytes kAtr = {0x3B, 0x86, 0x80, 0x01, 'V', 'T', 'O', 'K', 'E', 'N'};

class UsbFramingSim : public CKvUsbFramingTest {
protected:
    uint64_t PacketsOut() {
        std::string stats;
        EXPECT_TRUE(daemon_.Ctl("stats 1-2", &stats));
        const size_t at = stats.find("packets-out=");
        return at == std::string::npos ? 0 : std::stoull(stats.substr(at + 12));
    }
};

TEST_F(UsbFramingSim, EachFramingCarriesCommandsAnswersAndTheAnswerToReset) {
    ForEachFraming([&] {
        KvSim::Bytes data;
        EXPECT_EQ(Transmit(KvSim::Apdu::DevInfo(), &data), KV_OK);
        EXPECT_EQ(data.size(), 288u);
        EXPECT_EQ(Transmit(KvSim::Apdu::Random(2048), &data), KV_OK);
        EXPECT_EQ(data.size(), 2048u);
        EXPECT_EQ(Transmit(KvSim::Apdu::SetLabel(std::string(3000, 'x'))),
                  KV_ERR_CARD_BASE | 0x6700)
            << "a long command arrives whole";
        EXPECT_EQ(Transmit({}, &data), KV_OK);
        EXPECT_EQ(data, kAtr);
    });
}

TEST_F(UsbFramingSim, BusyTokensAreWaitedForAndErrorsReported) {
    ForEachFraming([&] {
        Ctl("fault 1-2 busy 3");
        KvSim::Bytes data;
        EXPECT_EQ(Transmit(KvSim::Apdu::DevInfo(), &data), KV_OK);
        EXPECT_EQ(data.size(), 288u);
        Ctl("fault 1-2 clear");
        Ctl("fault 1-2 sw 6A82");
        EXPECT_EQ(Transmit(KvSim::Apdu::DevInfo(), &data), KV_ERR_CARD_BASE | 0x6A82);
        Ctl("fault 1-2 clear");
    });
}

TEST_F(UsbFramingSim, LinkErrorsComeInTheFramingsThatHaveThem) {
    ForEachFraming([&] {
        if (framing_ == EnFraming::kCcid || framing_ == EnFraming::kScsiRedodazor) {
            return;  // no error form: a failing token answers with a status word
        }
        Ctl("fault 1-2 error 5");
        EXPECT_EQ(Transmit(KvSim::Apdu::DevInfo()), KV_ERR_LINK_CODE_BASE + 5);
        EXPECT_EQ(Transmit(KvSim::Apdu::DevInfo()), KV_OK) << "the next command goes through";
    });
}

TEST_F(UsbFramingSim, ChainedCcidBlocksAreJoined) {
    Use(kFramings[2]);
    ASSERT_EQ(framing_, EnFraming::kCcid);
    Ctl("fault 1-2 piece 100 count=0");
    const uint64_t sent = PacketsOut();
    KvSim::Bytes data;
    EXPECT_EQ(Transmit(KvSim::Apdu::Random(1000), &data), KV_OK);
    EXPECT_EQ(data.size(), 1000u);
    EXPECT_EQ(PacketsOut() - sent, 1u + 10) << "the command, then a continuation per block";
    EXPECT_EQ(Transmit(KvSim::Apdu::DevInfo(), &data), KV_OK);
    EXPECT_EQ(data.size(), 288u) << "sequence numbers start again with each command";
}

TEST_F(UsbFramingSim, DeviceObjectsCheckTheirArguments) {
    ForEachFraming([&] {
        const std::vector<uint8_t> big(4200, 0x21);
        uint8_t buffer[64] = {0x21};
        uint32_t n = sizeof buffer;
        EXPECT_EQ(device_->Write(big.data(), 64, 100), KV_ERR_DEV_NO_DEVICE) << "not open";
        EXPECT_EQ(device_->Read(buffer, &n, 100), KV_ERR_DEV_NO_DEVICE);
        EXPECT_EQ(device_->Close(), KV_OK) << "closing what is not open does nothing";
        ASSERT_EQ(device_->Open(), KV_OK);
        if (framing_ != EnFraming::kCcid) {
            EXPECT_EQ(device_->Write(big.data(), 0, 100), KV_ERR_DEV_BAD_ARG);
        }
        const uint32_t tooLong = framing_ == EnFraming::kCcid ? 4103 : 4113;
        if (framing_ != EnFraming::kScsiDefault && framing_ != EnFraming::kScsiRedodazor) {
            EXPECT_EQ(device_->Write(big.data(), tooLong, 100), KV_ERR_DEV_BAD_ARG);
        }
        EXPECT_EQ(device_->Write(nullptr, 8, 100), KV_ERR_DEV_BAD_ARG);
        device_->Close();
    });
}

TEST_F(UsbFramingSim, AnswersBeyondTheBufferAreRefused) {
    ForEachFraming([&] {
        KvSim::Bytes data;
        EXPECT_EQ(Transmit(KvSim::Apdu::Random(300), &data, 299), KV_ERR_LINK_MALFORMED);
        EXPECT_TRUE(data.empty());
        EXPECT_EQ(Transmit(KvSim::Apdu::Random(300), &data, 300), KV_OK);
    });
}

}  // namespace
}  // namespace KvUsbTest
