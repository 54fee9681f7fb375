// Parameters by id through the slot client: the data of a hash context, the parameter block,
// the extended-command mode, the E0 item and the forgetting of cached logins.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hash/KvHash.h"
#include "DevParamCodes.h"
#include "SlotFixture.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/hash/SlotHash.h"
#include "slot/pin/SlotPin.h"
#include "slot/store/SlotStore.h"

namespace KvSlotTest {
namespace {

constexpr uint32_t kBadHandle = 0xE0603005;
const uint8_t* const kPin = reinterpret_cast<const uint8_t*>("12345678");

class SlotParamTest : public CSlotTest {
protected:
    // The client is started only if the base fixture came up, since a fatal failure in the base
    // SetUp does not by itself end this function.
    void SetUp() override {
        CSlotTest::SetUp();
        if (!HasFatalFailure()) {
            ASSERT_NE(StartClient(), 0u);
        }
    }
};

TEST_F(SlotParamTest, HashContextDataIsWhatWasFed) {
    uint32_t hash = 0;
    ASSERT_EQ(SlotCall_HashInit(slot_, KV_HASH_SHA256, &hash), 0u);
    const std::string part1 = "<doc>pay 100</doc>";
    const std::string part2 = " to account 42";
    // The text is fed in two pieces to show that the context joins them in order: 18 and 14 bytes
    // must read back as one run of 32.
    ASSERT_EQ(SlotCall_HashData(hash, reinterpret_cast<const uint8_t*>(part1.data()),
                                static_cast<uint32_t>(part1.size()), 0),
              0u);
    ASSERT_EQ(SlotCall_HashData(hash, reinterpret_cast<const uint8_t*>(part2.data()),
                                static_cast<uint32_t>(part2.size()), 0),
              0u);
    uint32_t length = 0;
    // A null buffer asks for the size alone. The hash handle travels in the last argument, next to
    // the slot.
    ASSERT_EQ(SlotCall_GetParamEx(slot_, KV_SLOT_PARAM_HASH_DATA, nullptr, &length, hash), 0u);
    EXPECT_EQ(length, part1.size() + part2.size());
    // One byte less than needed, 31 for 32, is the tightest case of a short buffer. A separate
    // length variable keeps the true size for the full read that follows.
    std::vector<uint8_t> data(length - 1);
    uint32_t shortLength = length - 1;
    EXPECT_EQ(SlotCall_GetParamEx(slot_, KV_SLOT_PARAM_HASH_DATA, data.data(), &shortLength, hash),
              kShort);
    data.resize(length);
    ASSERT_EQ(SlotCall_GetParamEx(slot_, KV_SLOT_PARAM_HASH_DATA, data.data(), &length, hash), 0u);
    EXPECT_EQ(std::string(data.begin(), data.end()), part1 + part2);

    // Once released, the handle must be refused even though the buffer has room, so the data does
    // not outlive its context.
    ASSERT_EQ(SlotCall_HashRelease(hash), 0u);
    length = 64;
    data.resize(64);
    EXPECT_EQ(SlotCall_GetParamEx(slot_, KV_SLOT_PARAM_HASH_DATA, data.data(), &length, hash),
              kBadHandle);
}

TEST_F(SlotParamTest, ParameterIdsAndTheirArguments) {
    std::vector<uint8_t> block(512, 0);
    // 511 and 512 stand on either side of the size limit. The short buffer is reported first, and
    // only a large enough one gets as far as the answer that the block is not supported.
    uint32_t length = 511;
    EXPECT_EQ(SlotCall_GetParamEx(slot_, KV_SLOT_PARAM_BLOCK, block.data(), &length, 0),
              kBufferSmall);
    length = 512;
    EXPECT_EQ(SlotCall_GetParamEx(slot_, KV_SLOT_PARAM_BLOCK, block.data(), &length, 0),
              kNotSupported);
    EXPECT_EQ(SlotCall_GetParamEx(slot_, KV_SLOT_PARAM_BLOCK, block.data(), nullptr, 0), kBadArg);
    EXPECT_EQ(SlotCall_GetParamEx(slot_, 1, block.data(), &length, 0), kBadArg);

    const uint8_t mode[4] = {1, 0, 0, 0};
    struct Case {
        const char* name;
        uint32_t id;
        const uint8_t* data;
        uint32_t length;
        uint32_t value;
        uint32_t result;
    };
    // The rows run in order against the same slot. "mode on" therefore leaves the extended-command
    // mode set for the rows after it, and the call behind the loop has to switch it off again.
    const Case cases[] = {
        {"mode needs 4 bytes", KV_SLOT_PARAM_EXT_CMD_MODE, mode, 3, 0, kBadArg},
        {"mode needs data", KV_SLOT_PARAM_EXT_CMD_MODE, nullptr, 4, 0, kBadArg},
        {"mode on", KV_SLOT_PARAM_EXT_CMD_MODE, mode, 4, 0, 0},
        {"E0 item needs data", KV_SLOT_PARAM_WRITE_E0, nullptr, 0, 0, kBadArg},
        {"E0 cleared", KV_SLOT_PARAM_CLEAR_E0, nullptr, 0, 0, 0},
        {"finger login of an unknown type", KV_SLOT_PARAM_FINGER_LOGIN, nullptr, 0, 5u << 24,
         kBadArg},
        {"unknown id", 99, mode, 4, 0, kBadArg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SlotCall_SetParamEx(slot_, c.id, c.data, c.length, c.value), c.result);
    }
    // Four zero bytes undo the "mode on" row, so the test ends with the mode off.
    const uint8_t off[4] = {0, 0, 0, 0};
    EXPECT_EQ(SlotCall_SetParamEx(slot_, KV_SLOT_PARAM_EXT_CMD_MODE, off, 4, 0), 0u);
}

// Forgetting the login drops the cached PIN: the cached login no longer works, a new
// verification brings it back.
TEST_F(SlotParamTest, ForgettingALoginDropsTheCachedPin) {
    Ctl(std::string("provision ") + kPort + " app=PARAMS userpin=12345678");
    uint32_t app = 0;
    ASSERT_EQ(SlotCall_AppOpen(slot_, "PARAMS", &app), 0u);
    ASSERT_EQ(SlotCall_VerifyPin(app, KV_SLOT_PIN_USER, kPin, 8), 0u);
    // Shows that the cached login works before anything is dropped; without this the failure
    // expected in the loop could have another cause.
    ASSERT_EQ(SlotCall_CachePinVerifyEx(app, 0), 0u);
    for (const uint32_t id : {KV_SLOT_PARAM_RESET_LOGIN, KV_SLOT_PARAM_CLEAR_CACHE}) {
        SCOPED_TRACE(id);
        // These ids take the application handle where the other parameters take the slot.
        ASSERT_EQ(SlotCall_SetParamEx(app, id, nullptr, 0, 0), 0u);
        EXPECT_EQ(SlotCall_CachePinVerifyEx(app, 0), KV_ERR_SLOT_NO_CACHED_PIN);
        // Verifying again fills the cache for the next id. Without it the second pass would find
        // no cached PIN whether or not its parameter had worked.
        ASSERT_EQ(SlotCall_VerifyPin(app, KV_SLOT_PIN_USER, kPin, 8), 0u);
    }
}

}  // namespace
}  // namespace KvSlotTest
