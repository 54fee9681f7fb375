// The slot library on the virtual token: listing, acquire and release, slot information, the
// device lock held across calls, and device events.

#include <gtest/gtest.h>

#include "SlotClient.h"
#include "SlotFixture.h"
#include "SlotLibrary.h"

namespace KvSlotTest {
namespace {

using SlotDevicesTest = CSlotTest;

TEST_F(SlotDevicesTest, ClientFindsTheTokenAndAcquiresIt) {
    const uint32_t slot = StartClient();
    ASSERT_NE(slot, 0u);
    SlotDeviceLease device;
    ASSERT_EQ(device.Acquire(slot), 0u);
    EXPECT_EQ(device->slot, slot);
    EXPECT_EQ(device->refCount, 1u);
    EXPECT_EQ(device->tokenType, 2u);
    BlkSlotInfoTag info{};
    EXPECT_EQ(SlotCall_GetInfo(slot, &info), 0u);
    EXPECT_NE(info.flags & 0x2, 0u);
    EXPECT_NE(std::string(info.path), "");
}

}  // namespace
}  // namespace KvSlotTest
