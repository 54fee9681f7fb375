#include "SlotFixture.h"

#include "KvTestWait.h"
#include "base/KvEditionProfile.h"
#include "slot/client/SlotClient.h"
#include "slot/library/SlotLibrary.h"

namespace KvSlotTest {

std::vector<uint32_t> ListSlots() {
    uint32_t ids[KV_SLOT_MAX] = {};
    uint32_t count = 0;
    if (SlotCall_List(KV_SLOT_LIST_OPEN, ids, &count) != 0) {
        return {};
    }
    return std::vector<uint32_t>(ids, ids + count);
}

uint32_t AttachClient() {
    if (SlotClientInit() != 0) {
        return 0;
    }
    const std::vector<uint32_t> slots = ListSlots();
    return slots.size() == 1 ? slots[0] : 0;
}

void CSlotTest::SetUp() {
    CCtxTest::SetUp();
    if (HasFatalFailure()) {
        return;
    }
    // The slot library starts the device layer with the edition profile's configuration; this
    // process's profile gets the fixture's product id, and child processes inherit it.
    KvEditionProfile* profile = nullptr;
    ASSERT_EQ(KvGetEditionProfile(&profile), 0u);
    profile->devConfig = Config();
    profile->uiOff = 1;
}

void CSlotTest::TearDown() {
    while (clientRefs_ > 0) {
        EXPECT_EQ(StopClient(), 0u);
    }
    CCtxTest::TearDown();
}

uint32_t CSlotTest::StartClient() {
    if (SlotClientInit() != 0) {
        return 0;
    }
    ++clientRefs_;
    const std::vector<uint32_t> slots = ListSlots();
    slot_ = slots.size() == 1 ? slots[0] : 0;
    return slot_;
}

uint32_t CSlotTest::StopClient() {
    --clientRefs_;
    return SlotClientFinal();
}

void CSlotTest::Unplug() {
    Ctl(std::string("unplug ") + kPort);
}

void CSlotTest::Plug() {
    Ctl(std::string("plug ") + kPort);
}

std::vector<uint32_t> CSlotTest::WaitForSlots(size_t count, int timeoutMs) {
    std::vector<uint32_t> slots;
    kvtest::WaitUntil(std::to_string(count) + " open slots", timeoutMs, [&] {
        slots = ListSlots();
        return slots.size() == count;
    });
    return slots;
}

std::unique_ptr<CChild> CSlotTest::RunChild(const std::function<int(CChild&)>& body) {
    return std::make_unique<CChild>(body);
}

}  // namespace KvSlotTest
