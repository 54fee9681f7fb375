#include "OpsFixture.h"

#include <cstring>
#include <random>
#include <sstream>

#include "driver/apdu/KvApdu.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/device/KvApduDevice.h"
#include "driver/ops/KvTokInitFuncList.h"
#include "driver/ops/open/KvTokOpen.h"
#include "driver/ops/pin/KvTokPin.h"

// The edition's transport hook stays empty in this build: the plain path stands in for it.
uint32_t KvTokTransmit(uint32_t device, const uint8_t* command, uint32_t length, uint8_t* answer,
                       uint32_t* answerLen) {
    return KvTokTransmitDirect(device, command, length, answer, answerLen);
}

namespace KvOpsTest {

void COpsTest::SetUp() {
    CDeviceTest::SetUp();
    std::random_device rd;
    std::ostringstream serial;
    serial << "OPS" << std::hex << rd() << rd();
    Ctl("plug 1-2 serial=" + serial.str() + " " + PlugOptions());
    slot_ = KvDevTest::InitOneSlot(Config());
    initialised_ = true;
    ASSERT_NE(slot_, 0u);
    table_.size = sizeof(table_);
    ASSERT_EQ(KvTokCopyFuncList(KvFillTokenDriverOps, &table_), 0u);
    uint8_t head[KV_TOK_OPEN_HEAD] = {};
    uint8_t record[KV_TOK_OPEN_RECORD] = {};
    ASSERT_EQ((Call<decltype(KvTokOpen)>(KV_TOK_FN_OPEN, slot_, head, record)), 0u);
    EXPECT_EQ(record[KV_TOK_OPEN_RECORD - 4], 1);
}

void COpsTest::TearDown() {
    if (slot_ != 0) {
        EXPECT_EQ((Call<decltype(KvTokClose)>(KV_TOK_FN_CLOSE, slot_, 0u)), 0u);
    }
    CDeviceTest::TearDown();
}

uint32_t COpsTest::CreateApp(const std::string& name, uint32_t* session) {
    const uint32_t rc = Call<decltype(KvTokAppCreate)>(
        KV_TOK_FN_APP_CREATE, slot_, name.c_str(), reinterpret_cast<const uint8_t*>(kAdminPin),
        static_cast<uint32_t>(strlen(kAdminPin)), kTries,
        reinterpret_cast<const uint8_t*>(kUserPin), static_cast<uint32_t>(strlen(kUserPin)), kTries,
        0xFFu, session);
    return rc;
}

uint32_t COpsTest::VerifyUser(uint32_t session, const std::string& pin) {
    return Call<decltype(KvTokVerifyPin)>(KV_TOK_FN_VERIFY_PIN, slot_, session, KV_PIN_USER,
                                          reinterpret_cast<const uint8_t*>(pin.data()),
                                          static_cast<uint32_t>(pin.size()));
}

uint32_t COpsTest::CreateContainer(uint32_t session, const std::string& name, uint32_t* handle) {
    return Call<decltype(KvTokCntCreate)>(KV_TOK_FN_CNT_CREATE, slot_, session, name.c_str(),
                                          handle);
}

std::string COpsTest::Apps() {
    char names[512] = {};
    uint32_t length = sizeof(names) - 1;
    EXPECT_EQ((Call<decltype(KvTokAppEnum)>(KV_TOK_FN_APP_ENUM, slot_,
                                            reinterpret_cast<uint8_t*>(names), &length)),
              0u);
    return std::string(names, length);
}

void COpsProfileTest::SetUp() {
    ASSERT_EQ(KvGetEditionProfile(&profile_), 0u);
    saved_ = *profile_;
    COpsTest::SetUp();
}

void COpsProfileTest::TearDown() {
    COpsTest::TearDown();
    if (profile_ != nullptr) {
        *profile_ = saved_;
    }
}

}  // namespace KvOpsTest
