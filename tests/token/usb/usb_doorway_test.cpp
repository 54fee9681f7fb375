// Processes that share nothing but the token take turns at its interface: one that waits for
// the interface gets it before the process that gives it back can claim it again, and without a
// device file to lock the claim works as before. The two "processes" are two device managers,
// each with a libusb context and a claim of its own, as two sessions have.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "KvSimProto.h"
#include "KvTestWait.h"
#include "base/usb/KvLinkAnswer.h"
#include "platform/os/KvUniqueFd.h"
#include "usb_sim_fixture.h"

namespace KvUsbTest {
namespace {

namespace fs = std::filesystem;

// The one device file the daemon shows.
std::string DeviceFile() {
    std::string found;
    std::error_code ec;
    for (const auto& entry :
         fs::recursive_directory_iterator(std::getenv(KvSim::kDeviceDirEnv), ec)) {
        if (entry.is_regular_file()) {
            found = entry.path();
        }
    }
    return found;
}

// Whether another holds the file's lock; a look takes it for an instant when it is free.
bool LockedElsewhere(const std::string& file) {
    const KvUniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
        flock(fd.Get(), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

class UsbDoorway : public CKvUsbSimTest {
protected:
    void SetUp() override {
        CKvUsbSimTest::SetUp();
        Ctl("plug 1-2");
        StartManager();
        other_ = ManagerPtr::Share(new KvUsb::CKvUsbDeviceManagerOS);
        ASSERT_EQ(other_->Init(EditionConfig(kHid)), KV_OK);
        const std::vector<DevicePtr> mine = Devices(manager_.Get(), KvUsb::KV_USB_CLASS_HID);
        const std::vector<DevicePtr> theirs = Devices(other_.Get(), KvUsb::KV_USB_CLASS_HID);
        ASSERT_TRUE(mine.size() == 1 && theirs.size() == 1);
        holder_ = DevicePtr::Share(mine[0].Get());
        waiter_ = DevicePtr::Share(theirs[0].Get());
    }
    void TearDown() override {
        for (DevicePtr* device : {&holder_, &waiter_}) {
            if (*device) {
                (*device)->Close();
            }
            device->Reset();
        }
        other_.Reset();
        CKvUsbSimTest::TearDown();
    }
    ManagerPtr other_;
    DevicePtr holder_;
    DevicePtr waiter_;
};

TEST_F(UsbDoorway, AWaitingProcessGetsTheInterfaceBeforeItsHolderClaimsItAgain) {
    const std::string file = DeviceFile();
    ASSERT_FALSE(file.empty()) << "the daemon shows no device file";
    ASSERT_EQ(holder_->Open(), KV_OK);

    std::atomic<bool> waiterHadIt{false};
    std::thread waiter([&] {
        if (waiter_->Open() == KV_OK) {
            waiterHadIt = true;
            waiter_->Unclaim();
        }
    });
    const bool waiting = kvtest::WaitUntil(
        "the other process waiting behind the doorway", 60000,
        [&] { return LockedElsewhere(file); }, 1);
    // Given back and claimed again at once, as a process signing on and on does.
    holder_->Unclaim();
    const uint32_t again = holder_->Open();
    const bool waiterFirst = waiterHadIt;
    holder_->Unclaim();
    waiter.join();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(again, KV_OK);
    EXPECT_TRUE(waiterFirst) << "the holder claimed the interface again before the waiting one";
    EXPECT_TRUE(waiterHadIt);
}

TEST_F(UsbDoorway, WithoutADeviceFileTheClaimWorksAsBefore) {
    const std::string file = DeviceFile();
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(holder_->Open(), KV_OK);
    const uint32_t cap = KvUsb::KvLinkSetWaitCap(200);
    EXPECT_EQ(waiter_->Open(), KV_ERR_DEV_BUSY);
    KvUsb::KvLinkSetWaitCap(cap);
    holder_->Unclaim();
    EXPECT_EQ(waiter_->Open(), KV_OK);
    waiter_->Unclaim();
    EXPECT_EQ(holder_->Open(), KV_OK);
}

}  // namespace
}  // namespace KvUsbTest
