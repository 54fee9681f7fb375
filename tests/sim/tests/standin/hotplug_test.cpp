// Hot-plug: callbacks run only inside the event-handling calls, on the calling thread, and
// synchronously inside a registration with the enumerate flag.

#include <libusb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "KvSimDaemonProcess.h"
#include "KvSimMakerIds.h"
#include "KvTestWait.h"

namespace KvSim {
namespace {

struct BlkSeenTag {
    libusb_hotplug_event event;
    libusb_device* dev;
    uint16_t pid;
    std::thread::id thread;
};

int LIBUSB_CALL Record(libusb_context*, libusb_device* dev, libusb_hotplug_event event,
                       void* user) {
    libusb_device_descriptor d;
    libusb_get_device_descriptor(dev, &d);
    // The reference keeps the address from being reused by a later device.
    static_cast<std::vector<BlkSeenTag>*>(user)->push_back(
        {event, libusb_ref_device(dev), d.idProduct, std::this_thread::get_id()});
    return 0;
}

int LIBUSB_CALL RecordOnce(libusb_context* ctx, libusb_device* dev, libusb_hotplug_event event,
                           void* user) {
    Record(ctx, dev, event, user);
    return 1;  // deregisters the callback
}

class HotplugTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon_.Start());
        ASSERT_EQ(libusb_init(&ctx_), LIBUSB_SUCCESS);
    }
    void TearDown() override {
        ClearSeen();
        libusb_exit(ctx_);
        EXPECT_TRUE(daemon_.Stop());
    }
    void HandleEvents(int ms = 0) {
        timeval tv = {0, ms * 1000};
        ASSERT_EQ(libusb_handle_events_timeout_completed(ctx_, &tv, nullptr), LIBUSB_SUCCESS);
    }
    void ClearSeen() {
        for (const BlkSeenTag& s : seen_) {
            libusb_unref_device(s.dev);
        }
        seen_.clear();
    }
    size_t Listed() {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx_, &list);
        libusb_free_device_list(list, 1);
        return static_cast<size_t>(n);
    }
    libusb_hotplug_callback_handle Register(int flags, libusb_hotplug_callback_fn fn,
                                            int pid = LIBUSB_HOTPLUG_MATCH_ANY) {
        libusb_hotplug_callback_handle h = 0;
        EXPECT_EQ(libusb_hotplug_register_callback(
                      ctx_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                      flags, MakerIds().vid, pid, LIBUSB_HOTPLUG_MATCH_ANY, fn, &seen_, &h),
                  LIBUSB_SUCCESS);
        return h;
    }

    CKvSimDaemonProcess daemon_;
    libusb_context* ctx_ = nullptr;
    std::vector<BlkSeenTag> seen_;
};

TEST_F(HotplugTest, CallbacksRunOnlyInsideEventHandling) {
    const libusb_hotplug_callback_handle h = Register(0, Record);
    ASSERT_TRUE(daemon_.Ctl("plug 1-4"));
    // The device list follows the bus at once; the callback waits for event handling.
    EXPECT_EQ(Listed(), 1u);
    EXPECT_TRUE(seen_.empty());
    HandleEvents();
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].event, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    EXPECT_EQ(seen_[0].pid, MakerIds().pidToken);
    EXPECT_EQ(seen_[0].thread, std::this_thread::get_id());

    ASSERT_TRUE(daemon_.Ctl("unplug 1-4"));
    EXPECT_EQ(Listed(), 0u);
    EXPECT_EQ(seen_.size(), 1u);
    HandleEvents();
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[1].event, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
    EXPECT_EQ(seen_[1].dev, seen_[0].dev);  // the same device object leaves

    // Replugged: a new device object; a deregistered callback hears nothing.
    ASSERT_TRUE(daemon_.Ctl("plug 1-4"));
    HandleEvents();
    ASSERT_EQ(seen_.size(), 3u);
    libusb_hotplug_deregister_callback(ctx_, h);
    ASSERT_TRUE(daemon_.Ctl("replug 1-4"));
    HandleEvents();
    EXPECT_EQ(seen_.size(), 3u);
}

TEST_F(HotplugTest, EnumerateFlagReportsPresentDevicesDuringRegistration) {
    ASSERT_TRUE(daemon_.Ctl("plug 1-1"));
    ASSERT_TRUE(daemon_.Ctl("plug 1-2 " + IdWords(MakerIds().vid, MakerIds().pidComposite)));
    ASSERT_TRUE(daemon_.Ctl("plug 1-3 vid=1234 pid=5678"));  // another maker: not matched
    Register(LIBUSB_HOTPLUG_ENUMERATE, Record);
    ASSERT_EQ(seen_.size(), 2u);
    // Events from before the registration are not reported again.
    HandleEvents();
    EXPECT_EQ(seen_.size(), 2u);

    // A callback that answers 1 is removed after that call.
    ClearSeen();
    Register(0, RecordOnce, MakerIds().pidComposite);
    ASSERT_TRUE(daemon_.Ctl("replug 1-2"));
    HandleEvents();
    // Left and arrived for the first callback, left for the one-shot callback.
    EXPECT_EQ(seen_.size(), 3u);
}

TEST_F(HotplugTest, InterruptWakesAWaitingEventHandler) {
    // A wait longer than the bound below, both times the tests' time scale.
    auto waiting = std::async(std::launch::async, [this] {
        timeval tv = {kvtest::ScaledMs(30000) / 1000, 0};
        return libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
    });
    // Whether the interrupt comes before or during the wait, the wait ends at once.
    libusb_interrupt_event_handler(ctx_);
    ASSERT_TRUE(kvtest::WaitReady(waiting, "the interrupted event handler's return", 20000));
    EXPECT_EQ(waiting.get(), LIBUSB_SUCCESS);
}

TEST_F(HotplugTest, ARestartedDaemonLooksLikeAReplug) {
    Register(0, Record);
    ASSERT_TRUE(daemon_.Ctl("plug 1-5"));
    HandleEvents();
    ASSERT_TRUE(daemon_.Stop());
    HandleEvents();
    ASSERT_TRUE(daemon_.Start());  // the device was plugged in: it comes back
    HandleEvents();
    ASSERT_EQ(seen_.size(), 3u);
    EXPECT_EQ(seen_[1].event, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
    EXPECT_EQ(seen_[2].event, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    EXPECT_NE(seen_[2].dev, seen_[0].dev);
    EXPECT_EQ(Listed(), 1u);
}

}  // namespace
}  // namespace KvSim
