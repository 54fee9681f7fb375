#pragma once
// A virtual token daemon of the test's own and a libusb device manager over it (through the
// libusb stand-in), with the edition's id lists and the transports a test asks for.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvSimDaemonProcess.h"
#include "usb_sim_setup.h"

namespace KvUsbTest {

// The objects of a class, each with its reference.
std::vector<DevicePtr> Devices(KvUsb::IKvUsbDeviceManager* manager, uint32_t ifClass);
// The same from the table as it stands, without letting hot-plug events run.
std::vector<DevicePtr> DevicesNoEvents(KvUsb::CKvUsbDeviceManagerOS* manager, uint32_t ifClass);
std::vector<std::string> Names(const std::vector<DevicePtr>& devices);

class CKvUsbSimTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon_.Start()); }
    void TearDown() override {
        manager_.Reset();
        EXPECT_TRUE(daemon_.Stop()) << "the daemon did not end cleanly";
    }

    void Ctl(const std::string& line) {
        std::string reply;
        ASSERT_TRUE(daemon_.Ctl(line, &reply)) << line << ": " << reply;
    }
    // A manager over the daemon's bus; create it after plugging what should be there at once.
    void StartManager(uint32_t transports = kHid) {
        manager_ = ManagerPtr::Share(new KvUsb::CKvUsbDeviceManagerOS);
        ASSERT_EQ(manager_->Init(EditionConfig(transports)), KV_OK);
    }
    DevicePtr Find(const std::string& name) {
        return DevicePtr::Adopt(manager_->FindByName(name.c_str()));
    }

    KvSim::CKvSimDaemonProcess daemon_;
    ManagerPtr manager_;
};

}  // namespace KvUsbTest
