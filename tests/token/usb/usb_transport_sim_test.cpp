// Every framing against the virtual token: round trips, long answers, the answer to reset,
// the token's busy and error forms, and answers that do not fit.

#include <gtest/gtest.h>

#include "KvSimApdus.h"
#include "KvUsbResult.h"
#include "usb_framing_fixture.h"

namespace KvUsbTest {
namespace {

const KvSim::Bytes kAtr = {0x3B, 0x86, 0x80, 0x01, 'V', 'T', 'O', 'K', 'E', 'N'};

class UsbFramingSim : public CKvUsbFramingTest {};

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
