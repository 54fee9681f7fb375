// Every framing against the virtual token: round trips, long answers, the answer to reset,
// the token's busy and error forms, and answers that do not fit.

#include <gtest/gtest.h>

#include "KvSimApdus.h"
#include "KvUsbResult.h"
#include "usb_framings.h"
#include "usb_sim_fixture.h"

namespace KvUsbTest {
namespace {

const KvSim::Bytes kAtr = {0x3B, 0x86, 0x80, 0x01, 'V', 'T', 'O', 'K', 'E', 'N'};

class UsbFramingSim : public CKvUsbSimTest {
protected:
    // Plugs the token in for a framing and finds its object.
    void Use(const BlkFramingTag& f) {
        device_.Reset();
        manager_.Reset();
        daemon_.Ctl("remove 1-2");  // refused when nothing is there
        Ctl(std::string("plug 1-2 ") + f.plugOptions);
        StartManager(kHid | kCcid | kMassStorage);
        device_ = Find(NameAt("1-2", f.ifClass, 0));
        ASSERT_TRUE(device_) << NameAt("1-2", f.ifClass, 0);
        framing_ = f.framing;
    }
    void TearDown() override {
        device_.Reset();
        CKvUsbSimTest::TearDown();
    }
    uint32_t Transmit(const KvSim::Bytes& command, KvSim::Bytes* data = nullptr,
                      uint32_t capacity = 4096) {
        KvSim::Bytes buffer(capacity);
        uint32_t n = capacity;
        uint32_t rc = device_->Open();
        if (rc == KV_OK) {
            rc = FramedExchange(framing_, device_.Get(), command.empty() ? nullptr : command.data(),
                                static_cast<uint32_t>(command.size()), buffer.data(), &n);
            device_->Close();
        }
        if (data != nullptr) {
            data->assign(buffer.begin(), buffer.begin() + n);
        }
        return rc;
    }

    DevicePtr device_;
    EnFraming framing_ = EnFraming::kHidPacket;
};

TEST_F(UsbFramingSim, EachFramingCarriesCommandsAnswersAndTheAnswerToReset) {
    for (const BlkFramingTag& f : kFramings) {
        SCOPED_TRACE(f.name);
        Use(f);
        if (HasFatalFailure()) {
            return;
        }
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
    }
}

TEST_F(UsbFramingSim, BusyTokensAreWaitedForAndErrorsReported) {
    for (const BlkFramingTag& f : kFramings) {
        SCOPED_TRACE(f.name);
        Use(f);
        if (HasFatalFailure()) {
            return;
        }
        Ctl("fault 1-2 busy 3");
        KvSim::Bytes data;
        EXPECT_EQ(Transmit(KvSim::Apdu::DevInfo(), &data), KV_OK);
        EXPECT_EQ(data.size(), 288u);
        Ctl("fault 1-2 clear");
        Ctl("fault 1-2 sw 6A82");
        EXPECT_EQ(Transmit(KvSim::Apdu::DevInfo(), &data), KV_ERR_CARD_BASE | 0x6A82);
        Ctl("fault 1-2 clear");
    }
}

TEST_F(UsbFramingSim, AnswersBeyondTheBufferAreRefused) {
    for (const BlkFramingTag& f : kFramings) {
        SCOPED_TRACE(f.name);
        Use(f);
        if (HasFatalFailure()) {
            return;
        }
        KvSim::Bytes data;
        EXPECT_EQ(Transmit(KvSim::Apdu::Random(300), &data, 299), KV_ERR_LINK_MALFORMED);
        EXPECT_TRUE(data.empty());
        EXPECT_EQ(Transmit(KvSim::Apdu::Random(300), &data, 300), KV_OK);
    }
}

}  // namespace
}  // namespace KvUsbTest
