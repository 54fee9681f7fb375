// This edition leaves the hooked path empty: hooked builders answer 0xE0600003 without
// touching the token, while direct builders still reach it.

#include <sstream>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "base/KvHooks.h"
#include "driver/device/KvApduApp.h"
#include "driver/device/KvApduDevice.h"
#include "driver/finger/KvApduFinger.h"
#include "driver/key/KvApduKey.h"

namespace {

class DriverEmptyHook : public KvDevTest::CDeviceTest {};

// Locks a plugged-in token, calls four hooked builders and one direct one, then reads the token's
// own log to prove what arrived.
TEST_F(DriverEmptyHook, HookedBuildersSendNothing) {
    // A precondition: with a filled slot the KV_ERR_NO_HOOK results below would not hold.
    ASSERT_EQ(KvTokenHooks.slots.transmit, nullptr) << "the edition's hook slot 0 is empty";
    Ctl("plug 1-2");
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    const uint32_t slot = slots[0];
    ASSERT_EQ(KvDevLock(slot, -1), 0u);
    // Cleared after plugging, refreshing and locking, so that commands sent by those steps do not
    // count.
    Ctl("log 1-2 clear");
    uint8_t buffer[64];
    BlkTokenAppRecordTag record = {};
    BlkTokPubKeyTag pub;
    EXPECT_EQ(KvApduGenRandom(slot, buffer, 8), KV_ERR_NO_HOOK) << "after the direct 80 04";
    EXPECT_EQ(KvApduAppCreate(slot, &record), KV_ERR_NO_HOOK);
    EXPECT_EQ(KvApduExportPubKey(slot, 1, 1, KvKeySpec{1}, &pub), KV_ERR_NO_HOOK);
    EXPECT_EQ(KvApduFpVerify(slot, 1, 1, false), KV_ERR_NO_HOOK);
    uint32_t length = sizeof buffer;
    EXPECT_EQ(KvApduAppEnum(slot, buffer, &length), 0u) << "a direct builder";
    std::istringstream lines(Ctl("log 1-2"));
    std::vector<std::string> commands;
    std::string line;
    while (std::getline(lines, line)) {
        // Keeps the command, which is the text before the first space of a log line.
        commands.push_back(line.substr(0, line.find(' ')));
    }
    // The first entry comes from KvApduGenRandom, which sends its direct command before failing on
    // the hooked one.
    EXPECT_EQ(commands, (std::vector<std::string>{"80040000000000", "80220000000000"}))
        << "only the direct commands reached the token";
    EXPECT_EQ(KvDevUnlock(slot), 0u);
}

}  // namespace
