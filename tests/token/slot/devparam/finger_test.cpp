// Fingerprint enrolment on a token with a sensor, through the slot client; the test's hand on
// the sensor is the simulator's finger command.

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "DevParamCodes.h"
#include "KvTestWait.h"
#include "SlotFixture.h"
#include "driver/ops/finger/KvTokFinger.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/pin/SlotPin.h"
#include "slot/store/SlotStore.h"

namespace KvSlotTest {
namespace {

constexpr uint32_t kEnrolled = 0xE0603109;
constexpr const char* kApp = "FINGERS";
constexpr const char* kFingerPin = "12345678";

class SlotFingerTest : public CSlotTest {
protected:
    void SetUp() override {
        CSlotTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // The fixture's token again, with a sensor and an application.
        Ctl(std::string("remove ") + kPort);
        // The suffix gives the replacement token a serial of its own, and serial_ is updated so
        // that it keeps matching the plugged token.
        serial_ += "F";
        // The client is started only after this plug, so it meets the token that has the sensor
        // and the application, not the one removed before.
        Ctl(std::string("plug ") + kPort + " serial=" + serial_ + " fingerprint=1 app=" + kApp +
            " userpin=" + kFingerPin);
        ASSERT_NE(StartClient(), 0u);
        ASSERT_EQ(SlotCall_AppOpen(slot_, kApp, &app_), 0u);
        ASSERT_EQ(SlotCall_VerifyPin(app_, KV_SLOT_PIN_USER,
                                     reinterpret_cast<const uint8_t*>(kFingerPin), 8),
                  0u);
    }

    // Touches the sensor `count` times with `how` while `call` runs; the call's result.
    KvSlotRc WithTouches(const std::function<KvSlotRc()>& call, int count,
                         const std::string& how = "ok") {
        // The call waits for touches while this thread supplies them, so it needs a thread of its
        // own. std::launch::async forces that; a deferred call would not start until get() and the
        // touches would come too early.
        auto running = std::async(std::launch::async, call);
        // The work sits in the condition and the body stays empty. The loop ends after count
        // touches, or earlier if CtlOnceTaken reports that a touch was not taken.
        for (int touched = 0;
             touched < count && daemon_.CtlOnceTaken(std::string("finger ") + kPort + " " + how);
             ++touched) {
        }
        // A timeout is recorded as a test failure, but get() below still waits for the call to
        // finish.
        EXPECT_TRUE(kvtest::WaitReady(running, "the call's end after its touches", 60000));
        return running.get();
    }

    // One enrolment takes three touches of the same finger. The lambda holds this and the alias
    // pointer, which stay valid because WithTouches does not return before the call has ended.
    KvSlotRc Enrol(uint8_t index, const char* alias) {
        return WithTouches(
            [=] { return SlotCall_FpRegister(app_, KV_SLOT_FP_USER, index, 0, alias); }, 3);
    }

    // count goes in as the room in the array and comes back as the number of enrolled fingers,
    // which sets the length of the returned list.
    std::vector<uint8_t> Enrolled() {
        uint8_t indexes[16] = {};
        uint32_t count = sizeof indexes;
        EXPECT_EQ(SlotCall_FpEnum(app_, KV_SLOT_FP_USER, indexes, &count), 0u);
        return std::vector<uint8_t>(indexes, indexes + count);
    }

    uint32_t app_ = 0;
};

TEST_F(SlotFingerTest, EnrolListAliasesAndDelete) {
    ASSERT_EQ(Enrol(1, "left thumb"), 0u);
    ASSERT_EQ(Enrol(2, "right index"), 0u);
    EXPECT_EQ(Enrolled(), (std::vector<uint8_t>{1, 2}));
    uint32_t count = 0;
    // Without an array only the number is returned, so a capacity of 0 is no error here.
    ASSERT_EQ(SlotCall_FpEnum(app_, KV_SLOT_FP_USER, nullptr, &count), 0u);
    EXPECT_EQ(count, 2u);

    // An enrolled index is refused before the token is asked.
    TakeLog();
    EXPECT_EQ(SlotCall_FpRegister(app_, KV_SLOT_FP_USER, 1, 0, "again"), kEnrolled);

    // The size query answers 17, room for the longest alias of 16 characters and its terminator,
    // not the size of this alias. The read itself then reports 12: the 11 characters of "right
    // index" and the terminator.
    uint32_t length = 0;
    ASSERT_EQ(SlotCall_FpGetAlias(app_, KV_SLOT_FP_USER, 2, nullptr, &length), 0u);
    EXPECT_EQ(length, 17u);
    char alias[17] = {};
    ASSERT_EQ(SlotCall_FpGetAlias(app_, KV_SLOT_FP_USER, 2, alias, &length), 0u);
    EXPECT_STREQ(alias, "right index");
    EXPECT_EQ(length, 12u);

    BlkTokFpAliasListTag list{};
    uint32_t capacity = 100;
    // The caller states the size of its structure in the head before the call. With 100 the list
    // is refused as too small, and with the full size it is filled.
    std::memcpy(list.head, &capacity, sizeof capacity);
    EXPECT_EQ(SlotCall_FpEnumAlias(app_, KV_SLOT_FP_USER, &list), kBufferSmall);
    capacity = sizeof list;
    std::memcpy(list.head, &capacity, sizeof capacity);
    ASSERT_EQ(SlotCall_FpEnumAlias(app_, KV_SLOT_FP_USER, &list), 0u);
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.entries[0].index, 1u);
    EXPECT_STREQ(list.entries[0].alias, "left thumb");

    // A finger that is not enrolled is left alone without a token command.
    TakeLog();
    EXPECT_EQ(SlotCall_FpUnregister(app_, KV_SLOT_FP_USER, 3), 0u);
    // The log was emptied just before the call, so what it holds now was caused by the
    // unregistering alone.
    for (const std::string& apdu : TakeLog()) {
        EXPECT_NE(apdu.substr(0, 5), "80 57") << "only the list may be read";
    }
    EXPECT_EQ(Enrolled().size(), 2u);
    ASSERT_EQ(SlotCall_FpUnregister(app_, KV_SLOT_FP_USER, 1), 0u);
    EXPECT_EQ(Enrolled(), std::vector<uint8_t>{2});
    // The special index removes what is left in a single call, here finger 2.
    ASSERT_EQ(SlotCall_FpUnregister(app_, KV_SLOT_FP_USER, KV_SLOT_FP_ALL), 0u);
    EXPECT_TRUE(Enrolled().empty());
}

TEST_F(SlotFingerTest, ArgumentsAreCheckedFirst) {
    // 17 characters are one more than an alias may have.
    const std::string longAlias(17, 'a');
    struct Case {
        const char* name;
        KvSlotRc result;
    };
    uint32_t length = 17;
    char alias[17];
    // The calls are made while this array is initialised, and the loop below only compares the
    // stored results. No touches are supplied, so a registration that got past its argument check
    // would be left waiting for a finger.
    const Case cases[] = {
        {"alias too long", SlotCall_FpRegister(app_, KV_SLOT_FP_USER, 0, 0, longAlias.c_str())},
        {"no alias", SlotCall_FpRegister(app_, KV_SLOT_FP_USER, 0, 0, nullptr)},
        {"PIN type", SlotCall_FpRegister(app_, 1, 0, 0, "a")},
        {"index 10", SlotCall_FpRegister(app_, KV_SLOT_FP_USER, 10, 0, "a")},
        {"unregister index 10", SlotCall_FpUnregister(app_, KV_SLOT_FP_USER, 10)},
        {"unregister PIN type", SlotCall_FpUnregister(app_, 2, 0)},
        {"enum without count", SlotCall_FpEnum(app_, KV_SLOT_FP_USER, nullptr, nullptr)},
        {"alias PIN type", SlotCall_FpGetAlias(app_, 1, 0, alias, &length)},
        {"alias without length", SlotCall_FpGetAlias(app_, KV_SLOT_FP_USER, 0, alias, nullptr)},
        {"alias list", SlotCall_FpEnumAlias(app_, KV_SLOT_FP_USER, nullptr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, kBadArg);
    }
}

TEST_F(SlotFingerTest, FingerLoginThroughTheParameter) {
    ASSERT_EQ(Enrol(0, "thumb"), 0u);
    // The finger type goes in the top byte and the finger index in the low bits, here index 0,
    // which was enrolled just above.
    const uint32_t login = KV_SLOT_FP_USER << 24 | 0;
    // A login takes a single touch, where the enrolment took three.
    EXPECT_EQ(WithTouches(
                  [=] {
                      return SlotCall_SetParamEx(app_, KV_SLOT_PARAM_FINGER_LOGIN, nullptr, 0,
                                                 login);
                  },
                  1),
              0u);
    const uint32_t wrong =
        WithTouches(
            [=] {
                return SlotCall_SetParamEx(app_, KV_SLOT_PARAM_FINGER_LOGIN, nullptr, 0, login);
            },
            1, "fail")
            .code();
    // The last hex digit is masked off because it varies: in the ISO 7816 status 63Cx it is a
    // counter, usually of the tries left. A code such as 0xE06163C4 passes.
    EXPECT_EQ(wrong & 0xFFFFFFF0u, 0xE06163C0u) << std::hex << wrong;
}

}  // namespace
}  // namespace KvSlotTest
