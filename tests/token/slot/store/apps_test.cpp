// Applications through the stubs: created, enumerated (size query and multi-string), opened,
// read back, closed and deleted, and the argument checks that refuse a call before the token
// is asked anything.

#include <string>
#include <vector>

#include "StoreFixture.h"
#include "base/KvEditionProfile.h"

namespace KvSlotTest {
namespace {

using SlotAppsTest = CStoreTest;

// Asks twice, as an application would: a null buffer yields the length, then a buffer of that size
// is filled. The last result code is left in rc.
std::vector<char> Enum(uint32_t slot, KvSlotRc* rc) {
    uint32_t length = 0;
    *rc = SlotCall_AppEnum(slot, nullptr, &length);
    std::vector<char> list(length);
    // An empty token reports length 0, so there is nothing to fetch and the list stays empty.
    if (*rc == 0 && length != 0) {
        *rc = SlotCall_AppEnum(slot, list.data(), &length);
        list.resize(length);
    }
    return list;
}

TEST_F(SlotAppsTest, EmptyTokenEnumeratesToLengthZero) {
    // Starts at a non-zero value so that the zero checked below must have been written by the
    // call.
    uint32_t length = 77;
    EXPECT_EQ(SlotCall_AppEnum(slot_, nullptr, &length), 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(SlotCall_AppEnum(slot_, nullptr, nullptr), KV_ERR_SLOT_BAD_ARG);
}

TEST_F(SlotAppsTest, CreatedApplicationsAreListedOpenedAndDeleted) {
    const uint32_t first = CreateApp("ALPHA");
    const uint32_t second = CreateApp("BETA");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    // The low byte of an application handle is its slot, and everything from bit 16 up is zero;
    // those bits belong to containers.
    EXPECT_EQ(first & 0xFF, slot_);
    EXPECT_EQ(first >> 16, 0u) << "an application handle has no container bits";
    EXPECT_NE(first, second);

    KvSlotRc rc{0u};
    std::vector<char> list = Enum(slot_, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(SplitNames(list.data(), static_cast<uint32_t>(list.size())),
              (std::vector<std::string>{"ALPHA", "BETA"}));
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list.back(), '\0');

    // One byte too few must be refused, and the length then reports the full size needed.
    uint32_t shortLength = static_cast<uint32_t>(list.size()) - 1;
    std::vector<char> shortList(shortLength);
    EXPECT_EQ(SlotCall_AppEnum(slot_, shortList.data(), &shortLength), KV_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortLength, list.size());

    SlotAppInfo info{};
    ASSERT_EQ(SlotCall_AppGetInfo(second, &info), 0u);
    EXPECT_EQ(info.length, sizeof(SlotAppInfo));
    EXPECT_STREQ(info.name, "BETA");
    EXPECT_EQ(SlotCall_AppGetInfo(second, nullptr), KV_ERR_SLOT_BAD_ARG);

    // Opening an application this process already holds returns the existing handle, so opened and
    // first are the same and one close serves for both.
    uint32_t opened = 0;
    ASSERT_EQ(SlotCall_AppOpen(slot_, "ALPHA", &opened), 0u);
    EXPECT_EQ(opened, first) << "this process already holds the application";
    EXPECT_EQ(SlotCall_AppClose(opened), 0u);

    // Deletion goes by slot and name, so it needs no open handle.
    ASSERT_EQ(SlotCall_AppDelete(slot_, "ALPHA"), 0u);
    list = Enum(slot_, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(SplitNames(list.data(), static_cast<uint32_t>(list.size())),
              (std::vector<std::string>{"BETA"}));
    EXPECT_NE(SlotCall_AppOpen(slot_, "ALPHA", &opened), 0u);
    EXPECT_NE(SlotCall_AppDelete(slot_, "ALPHA"), 0u) << "deleting twice";
}

// Closing first makes the process give up its handle, so the open has to find the application on
// the token by name. Only the slot byte of the new handle is checked, since the rest may differ
// from the old one.
TEST_F(SlotAppsTest, ApplicationOfAnotherSessionReopensByName) {
    const uint32_t app = CreateApp("GAMMA");
    ASSERT_NE(app, 0u);
    ASSERT_EQ(SlotCall_AppClose(app), 0u);
    uint32_t opened = 0;
    ASSERT_EQ(SlotCall_AppOpen(slot_, "GAMMA", &opened), 0u);
    EXPECT_EQ(opened & 0xFF, slot_);
    SlotAppInfo info{};
    ASSERT_EQ(SlotCall_AppGetInfo(opened, &info), 0u);
    EXPECT_STREQ(info.name, "GAMMA");
}

// Each refusal must come from the argument checks alone, which the token's command log proves: it
// has to be empty after all of them.
TEST_F(SlotAppsTest, BadArgumentsAreRefusedWithoutATokenCommand) {
    KvEditionProfile* profile = nullptr;
    ASSERT_EQ(KvGetEditionProfile(&profile), 0u);
    const std::string name33(33, 'N');
    const std::string userShort(profile->userPinMin - 1, '1');
    const std::string userLong(profile->userPinMax + 1, '1');
    const std::string adminShort(profile->adminPinMin - 1, '8');
    const std::string pin65(65, '1');
    // Each case spoils one argument and keeps the others valid, so a refusal can only be due to
    // that one. A null PIN pointer or handle false stands for an argument not given.
    struct Case {
        const char* what;
        const char* name;
        const std::string* admin;
        const std::string* user;
        bool handle;
    };
    const Case cases[] = {
        {"null name", nullptr, &adminPin_, &userPin_, true},
        {"empty name", "", &adminPin_, &userPin_, true},
        {"33-character name", name33.c_str(), &adminPin_, &userPin_, true},
        {"no handle", "APP", &adminPin_, &userPin_, false},
        {"no user PIN", "APP", &adminPin_, nullptr, true},
        {"no admin PIN", "APP", nullptr, &userPin_, true},
        {"user PIN under the profile's minimum", "APP", &adminPin_, &userShort, true},
        {"user PIN over the profile's maximum", "APP", &adminPin_, &userLong, true},
        {"user PIN of 65 bytes", "APP", &adminPin_, &pin65, true},
        {"admin PIN under the profile's minimum", "APP", &adminShort, &userPin_, true},
    };
    // Empties the log of what the setup sent, so that the count below covers only the refused
    // calls.
    TakeLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t handle = 0;
        auto bytes = [](const std::string* pin) {
            return pin == nullptr ? nullptr : reinterpret_cast<const uint8_t*>(pin->data());
        };
        auto size = [](const std::string* pin) {
            // A missing PIN still gets a plausible length of 6, so the null pointer is what is
            // refused and not a zero length.
            return pin == nullptr ? 6u : static_cast<uint32_t>(pin->size());
        };
        EXPECT_EQ(
            SlotCall_AppCreate(slot_, c.name, bytes(c.admin), size(c.admin), 10, bytes(c.user),
                               size(c.user), 10, 0x11, c.handle ? &handle : nullptr),
            KV_ERR_SLOT_BAD_ARG);
        // A refused creation must leave the caller's handle untouched.
        EXPECT_EQ(handle, 0u);
    }
    uint32_t handle = 0;
    EXPECT_EQ(SlotCall_AppOpen(slot_, name33.c_str(), &handle), KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_AppOpen(slot_, "APP", nullptr), KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_AppDelete(slot_, ""), KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_AppDelete(slot_, name33.c_str()), KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(CommandsSent(), 0u);

    // Slot numbers 0 and 33 are answered as no device, not as a bad argument, although the other
    // arguments are valid. In the enumeration, handle merely serves as the length variable.
    for (uint32_t slot : {0u, 33u}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(SlotCall_AppOpen(slot, "APP", &handle), KV_ERR_SLOT_NO_DEVICE);
        EXPECT_EQ(SlotCall_AppEnum(slot, nullptr, &handle), KV_ERR_SLOT_NO_DEVICE);
    }
}

}  // namespace
}  // namespace KvSlotTest
