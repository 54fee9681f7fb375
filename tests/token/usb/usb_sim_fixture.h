#pragma once
// A virtual token daemon of the test's own and a libusb device manager over it (through the
// libusb stand-in), with the edition's id lists and the transports a test asks for.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvEditionProfile.h"
#include "KvSimDaemonProcess.h"
#include "KvSimMakerIds.h"
#include "KvUsbDeviceManager.h"

namespace KvUsbTest {

using DevicePtr = KvUsb::CKvRefPtr<KvUsb::IKvUsbDevice>;
using ManagerPtr = KvUsb::CKvRefPtr<KvUsb::CKvUsbDeviceManagerOS>;

constexpr uint32_t kHid = 0x1;
constexpr uint32_t kCcid = 0x2;
constexpr uint32_t kMassStorage = 0x4;

// The edition's configuration with the given transports; CCID and mass storage accept the
// maker's token id as HID does.
KvDevConfig EditionConfig(uint32_t transports);
// The name the manager gives an interface of the maker's token at a port ("1-2.3").
std::string NameAt(const std::string& port, uint32_t ifClass, uint8_t ifNumber,
                   uint16_t pid = KvSim::MakerIds().pidToken);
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
