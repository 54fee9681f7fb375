// The slot library on the virtual token: acquire and release, slot information, the device
// lock held across calls and across processes, device arrival and removal, changes made by
// another process, and the order in which callbacks hear of events.

#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/os/KvThread.h"
#include "KvTestWait.h"
#include "SlotFixture.h"
#include "platform/base/KvResult.h"
#include "slot/client/SlotClient.h"
#include "slot/library/SlotLibrary.h"
#include "uiclient/UiRequests.h"

namespace KvSlotTest {
namespace {

constexpr uint32_t kNoDevice = 0xE0603000;
constexpr uint32_t kBadArg = 0xE0603004;
constexpr uint32_t kPinChange = 0x20;

using SlotDevicesTest = CSlotTest;

TEST_F(SlotDevicesTest, AcquireNestsAndTheDeviceDescribesItself) {
    const uint32_t slot = StartClient();
    ASSERT_NE(slot, 0u);
    {
        SlotDeviceLease outer;
        ASSERT_EQ(outer.Acquire(KvSlotId{slot}), 0u);
        EXPECT_EQ(outer->slot, slot);
        EXPECT_EQ(outer->tokenType, KV_SLOT_TOKEN_TYPE_OBJECTS);
        EXPECT_EQ(outer->open.openFlag, 1u);
        SlotDeviceLease inner;
        ASSERT_EQ(inner.Acquire(KvSlotId{slot}), 0u);
        EXPECT_EQ(inner.get(), outer.get());
        EXPECT_EQ(inner->refCount, 2u);
    }
    SlotDeviceObject* object = nullptr;
    ASSERT_EQ(SlotAcquireDevice(slot, &object), 0u);
    EXPECT_EQ(object->refCount, 1u);
    EXPECT_EQ(SlotReleaseDevice(object), 0u);
    EXPECT_EQ(SlotReleaseDevice(nullptr), 0u);

    BlkSlotInfoTag info;
    std::memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(SlotCall_GetInfo(slot, &info), 0u);
    EXPECT_EQ(info.reserved, 0u);
    EXPECT_EQ(info.flags & 0x3, 0x3u);  // in use, present
    EXPECT_NE(std::memchr(info.path, '\0', sizeof(info.path)), nullptr);
    EXPECT_GT(std::strlen(info.path), 0u);

    BlkUiContextTag context;
    std::memset(&context, 0xEE, sizeof(context));
    ASSERT_EQ(SlotFillUiContextNoApp(slot, 1, &context), 0u);
    EXPECT_EQ(context.deviceId, slot);
    EXPECT_EQ(SlotFillUiContext(slot, 0x100, 1, &context), 0xE0603005u);  // no such session
    EXPECT_EQ(SlotFillUiContext(33, 0, 1, &context), kNoDevice);
}

TEST_F(SlotDevicesTest, SlotsWithoutDeviceAndBadArgumentsAreRefused) {
    const uint32_t slot = StartClient();
    ASSERT_NE(slot, 0u);
    const uint32_t empty = slot == KV_SLOT_MAX ? 1 : slot + 1;
    BlkSlotInfoTag info{};
    uint32_t ids[KV_SLOT_MAX];
    uint32_t count = 0;
    for (uint32_t bad : {0u, 33u, empty}) {
        SCOPED_TRACE(bad);
        SlotDeviceObject* object = reinterpret_cast<SlotDeviceObject*>(&info);
        EXPECT_EQ(SlotAcquireDevice(bad, &object), kNoDevice);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(SlotCall_GetInfo(bad, &info), kNoDevice);
        EXPECT_EQ(SlotCall_Lock(bad), kNoDevice);
        EXPECT_EQ(SlotCall_LockTimeout(bad, 0), kNoDevice);
        EXPECT_EQ(SlotCall_GetEvent(bad, &count), kNoDevice);
    }
    EXPECT_EQ(SlotCall_Unlock(0), kNoDevice);
    EXPECT_EQ(SlotCall_Unlock(33), kNoDevice);
    EXPECT_EQ(SlotCall_GetInfo(slot, nullptr), kBadArg);
    EXPECT_EQ(SlotCall_List(KV_SLOT_LIST_OPEN, nullptr, &count), kBadArg);
    EXPECT_EQ(SlotCall_List(KV_SLOT_LIST_OPEN, ids, nullptr), kBadArg);
    for (uint32_t index : {0u, 9u}) {
        EXPECT_EQ(SlotCall_RegDevEventCallback(index, 1, [](uint32_t, uint32_t) {}), kBadArg);
    }
    ASSERT_EQ(SlotCall_List(KV_SLOT_LIST_ALL, ids, &count), 0u);
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[31], 32u);
}

TEST_F(SlotDevicesTest, RemovalAndArrivalReachEveryRegisteredCallback) {
    const uint32_t slot = StartClient();
    ASSERT_NE(slot, 0u);
    CSlotEventLog p11(2);
    CSlotEventLog skf(5);
    CSlotEventLog cleared(7);
    ASSERT_EQ(p11.RegisterResult(), 0u);
    ASSERT_EQ(SlotCall_RegDevEventCallback(7, 0, nullptr), 0u);

    Unplug();
    EXPECT_TRUE(WaitForSlots(0).empty());
    EXPECT_EQ(SlotCall_GetInfo(slot, nullptr), kNoDevice);
    Plug();
    EXPECT_EQ(WaitForSlots(1), std::vector<uint32_t>{slot});
    const std::vector<SlotEvent> expected = {{slot, KV_SLOT_EVENT_REMOVED},
                                             {slot, KV_SLOT_EVENT_INSERTED}};
    EXPECT_EQ(p11.Take(), expected);
    EXPECT_EQ(skf.Take(), expected);
    EXPECT_TRUE(cleared.Take().empty());
    BlkSlotInfoTag info{};
    EXPECT_EQ(SlotCall_GetInfo(slot, &info), 0u);
}

TEST_F(SlotDevicesTest, CallbacksRunOnTheListingThreadAndMayCallBackIn) {
    const uint32_t slot = StartClient();
    ASSERT_NE(slot, 0u);
    CSlotEventLog log(5);
    std::vector<std::thread::id> threads;
    std::vector<uint32_t> infoResults;
    std::vector<size_t> listed;
    std::vector<uint32_t> otherThread;
    log.OnEvent([&](uint32_t eventSlot, uint32_t event) {
        threads.push_back(std::this_thread::get_id());
        BlkSlotInfoTag info{};
        infoResults.push_back(SlotCall_GetInfo(eventSlot, &info).code());
        listed.push_back(ListSlots().size());  // a refresh from inside a refresh's dispatch
        // A callback that hands work to another thread and waits for it: that thread must not
        // find the device set or the device locked by the dispatching thread.
        auto done = std::make_shared<std::promise<uint32_t>>();
        std::thread([eventSlot, done] {
            BlkSlotInfoTag other{};
            ListSlots();
            done->set_value(SlotCall_GetInfo(eventSlot, &other).code());
        }).detach();
        auto answer = done->get_future();
        otherThread.push_back(
            kvtest::WaitReady(answer, "the other thread's answer", 60000) ? answer.get() : 0xDEAD);
        (void)event;
    });
    Unplug();
    ASSERT_TRUE(WaitForSlots(0).empty());
    Plug();
    ASSERT_EQ(WaitForSlots(1), std::vector<uint32_t>{slot});
    ASSERT_TRUE(log.WaitFor({slot, KV_SLOT_EVENT_INSERTED}));
    EXPECT_EQ(threads, std::vector<std::thread::id>(2, std::this_thread::get_id()));
    EXPECT_EQ(infoResults, (std::vector<uint32_t>{kNoDevice, 0}));
    EXPECT_EQ(listed, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(otherThread, (std::vector<uint32_t>{kNoDevice, 0}));
}

TEST_F(SlotDevicesTest, DispatchOrderOfEventBits) {
    ASSERT_NE(StartClient(), 0u);
    CSlotEventLog first(1);
    CSlotEventLog last(8);
    const struct {
        uint32_t flags;
        std::vector<uint32_t> calls;
    } cases[] = {
        {0x13, {0x2, 0x1}},
        {0x210, {0x10, 0x200}},
        {0x3, {0x2, 0x1}},
        {0x1, {0x1}},
        {0x7FC, {0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x400, 0x200}},
        {0x0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        SlotDispatchEvents(9, c.flags);
        std::vector<SlotEvent> expected;
        for (uint32_t bit : c.calls) {
            expected.emplace_back(9, bit);
        }
        EXPECT_EQ(first.Take(), expected);
        EXPECT_EQ(last.Take(), expected);
    }
}

// A change another process makes to the token is seen here as an event bit on the next
// acquisition or SlotGetEvent.
TEST_F(SlotDevicesTest, ChangesByAnotherProcessArriveAsEventBits) {
    CGate gate;
    // Forked before this process starts its client, so that the child starts its own.
    auto child = RunChild([&gate](CChild& self) {
        for (int round = 0; round < 2; ++round) {
            if (!gate.Wait()) {
                return 1;
            }
            const uint32_t slot = round == 0 ? AttachClient() : ListSlots().at(0);
            SlotDeviceLease device;
            if (slot == 0 || device.Acquire(KvSlotId{slot}) != 0 ||
                SLOT_DRIVER(device.get(), KvTokSetChangeFlags, KV_TOK_FN_SET_CHANGES, slot,
                            kPinChange) != 0) {
                return 2;
            }
            self.Say("changed");
        }
        SlotClientFinal();
        return 0;
    });
    const uint32_t slot = StartClient();
    ASSERT_NE(slot, 0u);
    CSlotEventLog log(2);
    std::string line;
    // SlotChangesSeen tells the same without the device lock: false from the other process's
    // change until SlotGetEvent has handed it out.
    ASSERT_EQ(SlotCall_GetEvent(slot, nullptr), 0u);
    EXPECT_TRUE(SlotChangesSeen(slot));

    // Picked up by SlotGetEvent itself; null flags still hand out and dispatch.
    gate.Open();
    ASSERT_TRUE(child->ReadLine(&line));
    EXPECT_FALSE(SlotChangesSeen(slot));
    ASSERT_EQ(SlotCall_GetEvent(slot, nullptr), 0u);
    EXPECT_TRUE(SlotChangesSeen(slot));
    EXPECT_TRUE(log.WaitFor({slot, kPinChange}, 0));
    uint32_t flags = 0xFFFFFFFF;
    ASSERT_EQ(SlotCall_GetEvent(slot, &flags), 0u);
    EXPECT_EQ(flags, 0u);

    // Picked up by another slot function's acquisition, kept until SlotGetEvent.
    gate.Open();
    ASSERT_TRUE(child->ReadLine(&line));
    BlkSlotInfoTag info{};
    ASSERT_EQ(SlotCall_GetInfo(slot, &info), 0u);
    EXPECT_TRUE(log.Take().empty());
    EXPECT_FALSE(SlotChangesSeen(slot));
    ASSERT_EQ(SlotCall_GetEvent(slot, &flags), 0u);
    EXPECT_NE(flags & kPinChange, 0u);
    EXPECT_TRUE(SlotChangesSeen(slot));
    EXPECT_TRUE(log.WaitFor({slot, kPinChange}, 0));

    std::vector<std::string> rest;
    EXPECT_TRUE(child->Wait(&rest));
}

TEST_F(SlotDevicesTest, LockHoldsTheDeviceAcrossCallsAndAgainstOtherProcesses) {
    CGate gate;
    auto child = RunChild([&gate](CChild& self) {
        const uint32_t slot = AttachClient();
        if (slot == 0) {
            return 1;
        }
        self.Say("attached");
        if (!gate.Wait()) {
            return 2;
        }
        // Kept by another process: busy, not gone.
        self.Say(SlotCall_LockTimeout(slot, 200) == KV_ERR_DEV_BUSY ? "busy" : "not busy");
        if (!gate.Wait()) {
            return 3;
        }
        const KvSlotRc rc = SlotCall_LockTimeout(slot, kvtest::ScaledMs(60000));
        self.Say(rc == 0 ? "locked" : "not locked");
        SlotCall_Unlock(slot);
        SlotClientFinal();
        return 0;
    });
    std::string line;
    ASSERT_TRUE(child->ReadLine(&line));
    ASSERT_EQ(line, "attached");
    const uint32_t slot = StartClient();
    ASSERT_NE(slot, 0u);

    ASSERT_EQ(SlotCall_Lock(slot), 0u);
    BlkSlotInfoTag info{};
    EXPECT_EQ(SlotCall_GetInfo(slot, &info), 0u);  // the holder goes on using the slot
    gate.Open();
    ASSERT_TRUE(child->ReadLine(&line));
    EXPECT_EQ(line, "busy");
    EXPECT_EQ(SlotCall_Unlock(slot), 0u);
    gate.Open();
    ASSERT_TRUE(child->ReadLine(&line));
    EXPECT_EQ(line, "locked");
    std::vector<std::string> rest;
    EXPECT_TRUE(child->Wait(&rest));
}

TEST_F(SlotDevicesTest, MonitorThreadDeliversEventsUntilTheClientStops) {
    const uint32_t slot = StartClient();
    ASSERT_NE(slot, 0u);
    CSlotEventLog log(5);
    SlotMonitorHandle& monitor = SlotClientMonitor();
    BlkThreadTag* thread = nullptr;
    ASSERT_EQ(KvThreadBegin(SlotMonitorThread, &monitor, &thread), 0u);
    monitor = thread;
    Unplug();
    EXPECT_TRUE(log.WaitFor({slot, KV_SLOT_EVENT_REMOVED}));
    EXPECT_EQ(StopClient(), 0u);
    EXPECT_EQ(monitor.load(), nullptr);
}

TEST_F(SlotDevicesTest, OpenIsTriedOnceMoreAfterABusyAnswer) {
    const struct {
        int busyAnswers;
        bool opened;
    } cases[] = {{2, true}, {4, false}};
    ASSERT_EQ(SlotClientInit(), 0u);
    ++clientRefs_;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.busyAnswers);
        Unplug();
        ASSERT_TRUE(WaitForSlots(0).empty());
        // The device layer repeats a 6FFA once itself; the slot layer opens once more.
        Ctl(std::string("fault ") + kPort + " sw 6FFA count=" + std::to_string(c.busyAnswers));
        Plug();
        uint32_t ids[KV_SLOT_MAX];
        uint32_t count = 0;
        // A device that fails to open is left out of the listing, which itself succeeds.
        EXPECT_EQ(SlotCall_List(KV_SLOT_LIST_OPEN, ids, &count), 0u);
        EXPECT_EQ(count, c.opened ? 1u : 0u);
        // A device that failed to open is found again by the next refresh.
        Ctl(std::string("fault ") + kPort + " clear");
        EXPECT_EQ(WaitForSlots(1).size(), 1u);
    }
}

// The holder of the device lock lists and so closes its own device as the token leaves; its
// unlock still frees the slot for the token's return.
TEST_F(SlotDevicesTest, UnlockAfterTheLockedDeviceLeftFreesTheSlot) {
    const uint32_t slot = StartClient();
    ASSERT_NE(slot, 0u);
    ASSERT_EQ(SlotCall_Lock(slot), 0u);
    Unplug();
    ASSERT_TRUE(WaitForSlots(0).empty());
    EXPECT_NE(SlotCall_Unlock(slot), 0u);  // nothing open there any more
    Plug();
    auto listed = std::make_shared<std::promise<size_t>>();
    std::thread([listed] { listed->set_value(ListSlots().size()); }).detach();
    auto answer = listed->get_future();
    ASSERT_TRUE(kvtest::WaitReady(answer, "the other thread's listing", 60000));
    EXPECT_EQ(answer.get(), 1u);
}

}  // namespace
}  // namespace KvSlotTest
