// The process's slot client: reference counting over the slot library, the stubs' answers when
// nothing is loaded, and the client and the library below it across fork.

#include <gtest/gtest.h>

#include <mutex>
#include <type_traits>
#include <utility>

#include "SlotFixture.h"
#include "slot/client/SlotClient.h"
#include "slot/library/SlotDeviceSet.h"
#include "slot/library/SlotLibrary.h"

namespace KvSlotTest {
namespace {

using SlotClientTest = CSlotTest;

template <typename A, typename B, typename = void>
struct Comparable : std::false_type {};
template <typename A, typename B>
struct Comparable<A, B, std::void_t<decltype(std::declval<A>() == std::declval<B>())>>
    : std::true_type {};

// What a stub hands out reaches a face's code only through a named crossing: it becomes no
// integer or bool, even explicitly, and compares with the slot layer's codes but not with a
// CK_RV. A failed comparison still shows the code.
TEST(SlotResult, BecomesNoFaceCodeAndPrintsItsCode) {
    static_assert(!std::is_constructible<uint32_t, KvSlotRc>::value, "no u32");
    static_assert(!std::is_constructible<unsigned long, KvSlotRc>::value, "no CK_RV");
    static_assert(!std::is_constructible<bool, KvSlotRc>::value, "no bool");
    static_assert(!Comparable<KvSlotRc, unsigned long>::value, "no comparison with a CK_RV");
    static_assert(Comparable<KvSlotRc, uint32_t>::value && Comparable<uint32_t, KvSlotRc>::value,
                  "compares with the slot codes");
    EXPECT_EQ(testing::PrintToString(KvSlotRc{KV_ERR_SLOT_NOT_LOADED}), "0xE060001D");
}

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

// A child forked from a process whose client is running, while the parent holds the device-set
// lock, has no client until it starts one; its start and stop reach a slot library and device
// layer of its own, and the parent's go on as they were.
TEST_F(SlotClientTest, ForkedChildStartsTheClientAfresh) {
    const uint32_t slot = StartClient();
    ASSERT_NE(slot, 0u);
    std::unique_lock<std::recursive_mutex> held(SlotDeviceSetMutex());
    KvDevTest::CChild child([slot](KvDevTest::CChild& self) {
        uint32_t ids[KV_SLOT_MAX];
        uint32_t count = 0;
        BlkSlotInfoTag info{};
        if (SlotCall_List(KV_SLOT_LIST_OPEN, ids, &count) != KV_ERR_SLOT_NOT_LOADED ||
            SlotClientFinal() != 0) {
            return 1;
        }
        if (AttachClient() != slot || SlotCall_GetInfo(slot, &info) != 0 ||
            SlotCall_Lock(slot) != 0 || SlotCall_Unlock(slot) != 0) {
            return 2;
        }
        self.Say("started");
        return SlotClientFinal() == 0 ? 0 : 3;
    });
    std::vector<std::string> lines;
    EXPECT_TRUE(child.Wait(&lines));
    EXPECT_EQ(lines, std::vector<std::string>{"started"});
    held.unlock();

    EXPECT_EQ(ListSlots(), std::vector<uint32_t>{slot});
    BlkSlotInfoTag info{};
    EXPECT_EQ(SlotCall_GetInfo(slot, &info), 0u);
    EXPECT_EQ(SlotCall_Lock(slot), 0u);
    EXPECT_EQ(SlotCall_Unlock(slot), 0u);
}

}  // namespace
}  // namespace KvSlotTest
