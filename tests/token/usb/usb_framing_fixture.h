#pragma once
// A virtual token plugged in to speak one framing, its device object, and one exchange at a
// time between the object's Open and Close, as the device layer's transports run them.

#include <string>

#include "KvSimWire.h"
#include "usb_framings.h"
#include "usb_sim_fixture.h"

namespace KvUsbTest {

class CKvUsbFramingTest : public CKvUsbSimTest {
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

    // Runs the body once per framing, each on a freshly plugged token.
    template <class Body>
    void ForEachFraming(Body body) {
        for (const BlkFramingTag& f : kFramings) {
            SCOPED_TRACE(f.name);
            Use(f);
            if (HasFatalFailure()) {
                return;
            }
            body();
        }
    }

    DevicePtr device_;
    EnFraming framing_ = EnFraming::kHidPacket;
};

}  // namespace KvUsbTest
