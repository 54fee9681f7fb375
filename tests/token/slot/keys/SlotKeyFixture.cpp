/*
 * Prepares each test in steps that build on one another: the base fixture's slot, an application
 * made straight through the driver, and a user PIN check through the client stubs. The handle left
 * in app_ is what the container helpers extend. They report failure as 0 and leave the assertion
 * to the test.
 */
#include "SlotKeyFixture.h"

#include <cstring>

#include "driver/ctx/app/KvTokAppEntries.h"
#include "slot/client/SlotClient.h"
#include "slot/library/SlotDevice.h"
#include "slot/pin/SlotPin.h"

namespace KvSlotKeyTest {

namespace {

constexpr const char* kAdminPin = "admin1234";
constexpr uint32_t kTries = 10;
constexpr uint32_t kAllRights = 0xFF;

const uint8_t* Bytes8(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}
uint32_t Len(const char* text) {
    return static_cast<uint32_t>(strlen(text));
}

}  // namespace

void CSlotKeyTest::SetUp() {
    CSlotTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so its failure has to be
    // tested here.
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_NE(StartClient(), 0u);
    // Applications belong to another group of slot functions; the driver makes this one.
    uint32_t session = 0;
    {
        SlotDeviceLease lease;
        ASSERT_EQ(lease.Acquire(KvSlotId{slot_}), 0u);
        ASSERT_EQ(SLOT_DRIVER(lease.get(), KvTokAppCreate, KV_TOK_FN_APP_CREATE, slot_, "KEYS",
                              Bytes8(kAdminPin), Len(kAdminPin), kTries, Bytes8(kUserPin),
                              Len(kUserPin), kTries, kAllRights, &session),
                  0u);
    }
    // Slot 1 and session 2 give 0x0201. NewContainer shifts right by 8 to get the session back and
    // adds the container from bit 16, so container 3 gives 0x030201.
    app_ = slot_ | session << 8;
    ASSERT_EQ(SlotCall_VerifyPin(app_, KV_SLOT_PIN_USER, Bytes8(kUserPin), Len(kUserPin)), 0u);
}

uint32_t CSlotKeyTest::NewContainer(const std::string& name) {
    SlotDeviceLease lease;
    uint32_t cnt = 0;
    if (lease.Acquire(KvSlotId{slot_}) != 0 ||
        SLOT_DRIVER(lease.get(), KvTokCntCreate, KV_TOK_FN_CNT_CREATE, slot_, app_ >> 8,
                    name.c_str(), &cnt) != 0) {
        return 0;
    }
    return app_ | cnt << 16;
}

uint32_t CSlotKeyTest::Generate(const std::string& name, uint32_t keySpec, uint32_t algorithm,
                                uint32_t bits, BlkAsymKeyTag* pub) {
    const uint32_t cnt = NewContainer(name);
    // The public key is read only once generation has succeeded; after a failure the new container
    // is not removed.
    if (cnt == 0 || SlotCall_CntGenKey(cnt, keySpec, algorithm, bits, 0) != 0 ||
        SlotCall_CntReadPubKey2(cnt, keySpec, pub) != 0) {
        return 0;
    }
    return cnt;
}

uint32_t CSlotKeyTest::Import(const std::string& name, const CHostKey& key) {
    const uint32_t cnt = NewContainer(name);
    if (cnt == 0 || SlotCall_CntWriteAsymKey(cnt, KV_SLOT_KEY_EXCHANGE, 0, &key.record) != 0) {
        return 0;
    }
    return cnt;
}

}  // namespace KvSlotKeyTest
