// The process's slot client: reference counting over the slot library, the stubs' answers when
// nothing is loaded, and the client lock across fork.

#include <gtest/gtest.h>

#include "SlotClient.h"
#include "SlotFixture.h"
#include "SlotLibrary.h"

namespace KvSlotTest {
namespace {

using SlotClientTest = CSlotTest;

TEST_F(SlotClientTest, TwoUsersShareOneStartOfTheLibrary) {
    uint32_t ids[KV_SLOT_MAX];
    uint32_t count = 0;
    EXPECT_EQ(SlotCall_List(KV_SLOT_LIST_OPEN, ids, &count), 0xE060001Du);  // nothing loaded

    const uint32_t slot = StartClient();  // the PKCS#11 face
    ASSERT_NE(slot, 0u);
    ASSERT_EQ(StartClient(), slot);  // the SKF face
    EXPECT_EQ(StopClient(), 0u);
    // The first stop leaves the library running for the other user.
    EXPECT_EQ(ListSlots(), std::vector<uint32_t>{slot});
    BlkSlotInfoTag info{};
    EXPECT_EQ(SlotCall_GetInfo(slot, &info), 0u);

    EXPECT_EQ(StopClient(), 0u);
    EXPECT_EQ(SlotCall_List(KV_SLOT_LIST_OPEN, ids, &count), 0xE060001Du);
    EXPECT_EQ(SlotCall_GetInfo(slot, &info), 0xE060001Du);
    // The library was started once and stopped once: one more stop has nothing to stop.
    EXPECT_EQ(SlotLibFinal(), 0xFFFFFFFFu);
    // A stop without a start changes nothing.
    EXPECT_EQ(SlotClientFinal(), 0u);
    EXPECT_EQ(SlotCall_GetEvent(slot, nullptr), 0xE060001Du);

    // And the client starts again from scratch.
    EXPECT_EQ(StartClient(), slot);
}

TEST(SlotClientLock, ChildTakesOverTheWordItsParentHeld) {
    SlotClientLock();
    // The child's copy of the word holds the parent's process id, which no one there will
    // release.
    KvDevTest::CChild child([](KvDevTest::CChild& self) {
        SlotClientLock();
        self.Say("locked");
        SlotClientUnlock();
        return 0;
    });
    std::vector<std::string> lines;
    const bool ended = child.Wait(&lines, 30000);
    SlotClientUnlock();
    EXPECT_TRUE(ended);
    EXPECT_EQ(lines, std::vector<std::string>{"locked"});
}

}  // namespace
}  // namespace KvSlotTest
