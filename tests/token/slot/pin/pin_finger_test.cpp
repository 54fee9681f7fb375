// Fingerprint verification through the slot client on a token with a sensor (touched from a
// second thread): a matching finger caches the credential the token releases, a wrong one
// drops it.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SlotPinFixture.h"
#include "driver/finger/KvApduFinger.h"
#include "driver/ops/finger/KvTokFinger.h"
#include "slot/client/SlotClient.h"
#include "slot/library/SlotDevice.h"
#include "slot/pin/SlotPin.h"

namespace KvSlotTest {
namespace {

class SlotPinFingerTest : public CSlotPinTest {
protected:
    std::string PlugOptions() const override { return "fingerprint=1"; }

    // Touches the sensor `times` times, each once an operation waits for it (bounded).
    std::thread Touch(const std::string& touch, int times) {
        return std::thread([this, touch, times] {
            for (int n = 0; n < times; ++n) {
                touched_ += daemon_.CtlOnceTaken("finger " + std::string(kPort) + " " + touch);
            }
        });
    }
    std::atomic<int> touched_{0};
};

TEST_F(SlotPinFingerTest, MatchingFingerCachesItsCredentialAndAWrongOneDropsIt) {
    ASSERT_EQ(Verify(kPin), 0u);
    {
        std::thread toucher = Touch("ok", 3);
        SlotDeviceLease device;
        ASSERT_EQ(device.Acquire(KvSlotId{slot_}), 0u);
        const uint32_t rc = SLOT_DRIVER(device.get(), KvTokFpRegister, KV_TOK_FN_FP_REGISTER, slot_,
                                        h_ >> 8, KV_SLOT_PIN_USER_FP, 1u, 0u, "thumb");
        toucher.join();
        ASSERT_EQ(rc, 0u);
    }
    std::thread toucher = Touch("ok", 1);
    EXPECT_EQ(SlotCall_VerifyPin(h_, KV_SLOT_PIN_USER_FP, nullptr, 0), 0u);
    toucher.join();
    SlotPinCacheRecord record;
    ASSERT_TRUE(ReadRecord(KV_SLOT_PIN_USER_FP, KV_PIN_CACHE_PROCESS, &record));
    EXPECT_EQ(record.length, (KV_FP_CREDENTIAL_LEN + 8) / 8 * 8) << "the padded credential";

    toucher = Touch("fail", 1);
    EXPECT_EQ(SlotCall_VerifyPin(h_, KV_SLOT_PIN_USER_FP, nullptr, 0).code() & 0xFFFFFFF0,
              KV_ERR_PIN_WRONG_BASE);
    toucher.join();
    ASSERT_TRUE(ReadRecord(KV_SLOT_PIN_USER_FP, KV_PIN_CACHE_PROCESS, &record));
    EXPECT_EQ(record.length, 0u);
    EXPECT_EQ(touched_, 5);
}

}  // namespace
}  // namespace KvSlotTest
