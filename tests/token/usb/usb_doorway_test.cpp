// Processes that share nothing but the token take turns at its interface: one that waits for
// the interface gets it before the process that gives it back can claim it again, and without a
// device file to lock the claim works as before. What a user who may only read the device file
// can lock there holds no claim back, and a doorway that a stopped session keeps holds it back only
// a short while. The two "processes" are two device managers, each with a libusb context and a
// claim of its own, as two sessions have.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KvTestWait.h"
#include "base/usb/KvLinkAnswer.h"
#include "base/usb/KvUsbDoorway.h"
#include "platform/os/KvUniqueFd.h"
#include "usb_sim_fixture.h"

namespace KvUsbTest {
namespace {

// A lock on the doorway's byte of the file, through a description of its own.
bool LockByte(int fd, int command, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    return fcntl(fd, command, &fl) == 0 && (command != F_OFD_GETLK || fl.l_type != F_UNLCK);
}

// Whether another holds the doorway.
bool LockedElsewhere(const std::string& file) {
    const KvUniqueFd fd(open(file.c_str(), O_RDWR | O_CLOEXEC));
    return LockByte(fd.Get(), F_OFD_GETLK, F_WRLCK);
}

// How a user who may only read the device file locks it, and how a session that stopped while it
// held the doorway keeps it.
enum class EnLock { kReaderFlock, kReaderRecord, kStoppedSession };

struct LockCase {
    const char* what;
    EnLock lock;
};

// Takes the lock on a description of its own; false when that failed.
bool TakeLock(const std::string& file, EnLock lock, KvUniqueFd* fd) {
    fd->Reset(
        open(file.c_str(), (lock == EnLock::kStoppedSession ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    switch (lock) {
        case EnLock::kReaderFlock:
            return flock(fd->Get(), LOCK_EX | LOCK_NB) == 0;
        case EnLock::kReaderRecord:
            return LockByte(fd->Get(), F_OFD_SETLK, F_RDLCK);
        case EnLock::kStoppedSession:
            return LockByte(fd->Get(), F_OFD_SETLK, F_WRLCK);
    }
    return false;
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
    // The holder gives the interface back and claims it again at once, as a process signing on
    // and on does, while the waiter waits behind the doorway: the waiter has it first.
    void ExpectTheWaiterFirst() {
        const std::string file = daemon_.DeviceFile();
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

    ManagerPtr other_;
    DevicePtr holder_;
    DevicePtr waiter_;
};

TEST_F(UsbDoorway, AWaitingProcessGetsTheInterfaceBeforeItsHolderClaimsItAgain) {
    ExpectTheWaiterFirst();
}

TEST_F(UsbDoorway, WithoutADeviceFileTheClaimWorksAsBefore) {
    const std::string file = daemon_.DeviceFile();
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

// While another keeps a lock on the device file, a claim of the free interface goes through: past
// a reader's lock without the doorway's wait, after the short wait past a session's doorway.
TEST_F(UsbDoorway, ALockOnTheDeviceFileHoldsAClaimBackAShortWhileAtMost) {
    const std::string file = daemon_.DeviceFile();
    ASSERT_FALSE(file.empty()) << "the daemon shows no device file";
    for (const LockCase& c : {LockCase{"a reader's flock", EnLock::kReaderFlock},
                              LockCase{"a reader's read lock", EnLock::kReaderRecord},
                              LockCase{"a stopped session's doorway", EnLock::kStoppedSession}}) {
        SCOPED_TRACE(c.what);
        KvUniqueFd lock;
        ASSERT_TRUE(TakeLock(file, c.lock, &lock));
        for (DevicePtr* device : {&waiter_, &holder_, &waiter_}) {
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ((*device)->Open(), KV_OK);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
            (*device)->Unclaim();
            if (c.lock == EnLock::kStoppedSession) {
                EXPECT_GE(took, KvUsb::KV_USB_DOORWAY_WAIT_MS) << "the doorway was not waited for";
            }
            const int bound = c.lock == EnLock::kStoppedSession
                                  ? 4 * static_cast<int>(KvUsb::KV_USB_DOORWAY_WAIT_MS)
                                  : static_cast<int>(KvUsb::KV_USB_DOORWAY_WAIT_MS);
            EXPECT_LT(took, kvtest::ScaledMs(bound));
        }
    }
}

// A reader's flock is no doorway: the turns of the sessions stay kept beside it.
TEST_F(UsbDoorway, TurnsAreKeptWhileAReaderHoldsAFlockOnTheDeviceFile) {
    KvUniqueFd reader;
    ASSERT_TRUE(TakeLock(daemon_.DeviceFile(), EnLock::kReaderFlock, &reader));
    ExpectTheWaiterFirst();
}

}  // namespace
}  // namespace KvUsbTest
