// The edition's default application, created when the slot layer opens a token that lacks it:
// the tagged creation with the edition's two values, the profile's PINs and retry counts, and
// the application open in session 0 from then on.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SlotFixture.h"
#include "base/KvEditionProfile.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ops/open/KvTokTokenInfo.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/pin/SlotPin.h"
#include "slot/store/SlotStore.h"

namespace KvSlotTest {
namespace {

constexpr const char* kDefaultApp = "DEFAPP";
// The edition's second creation value; the token shows its low byte in the long open answer.
constexpr uint32_t kEditionValueB = 259;
constexpr uint32_t kDefaultUserTries = 6;

class DefaultAppTest : public CSlotTest {
protected:
    void SetUp() override {
        CSlotTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(KvGetEditionProfile(&profile_), 0u);
        saved_ = *profile_;
        profile_->defaultAppFlag = 1;
        std::strcpy(profile_->defaultAppName, kDefaultApp);
        // A token that answers the open with the creation's second value.
        Ctl(std::string("remove ") + kPort);
        Ctl(std::string("plug ") + kPort + " serial=" + serial_ + " longopen=1");
    }
    void TearDown() override {
        CSlotTest::TearDown();
        if (profile_ != nullptr) {
            *profile_ = saved_;
        }
    }
    std::string Apps() {
        char names[512] = {};
        uint32_t length = sizeof(names) - 1;
        EXPECT_EQ(SlotCall_AppEnum(slot_, names, &length), 0u);
        return std::string(names, strnlen(names, length));
    }

    KvEditionProfile* profile_ = nullptr;
    KvEditionProfile saved_ = {};
};

TEST_F(DefaultAppTest, OpeningTheTokenCreatesItsDefaultApplication) {
    ASSERT_NE(StartClient(), 0u) << "the open, creation included, succeeded";
    EXPECT_EQ(Apps(), kDefaultApp);

    // Session 0 holds it, with the edition's second value as the token keeps it.
    BlkTokenAppInfoTag app = {};
    ASSERT_EQ(KvCtxTest::Locked(slot_, [&] { return KvTokAppGetInfo(slot_, 0, &app); }), 0u);
    EXPECT_STREQ(app.name, kDefaultApp);
    EXPECT_EQ(uint32_t{app.longOpen}, 1u);
    EXPECT_EQ(uint32_t{app.extraValue}, kEditionValueB & 0xFF);

    // The token information reads the figures of that session: the profile's retry count, the
    // PIN still at its default.
    BlkTokenInfoTag info = {};
    ASSERT_EQ(SlotCall_GetTokenInfo(slot_, &info), 0u);
    EXPECT_EQ(info.flags & KV_TOK_INFO_INITIALISED, KV_TOK_INFO_INITIALISED);
    EXPECT_EQ(info.flags & KV_TOK_INFO_PIN_DEFAULT, KV_TOK_INFO_PIN_DEFAULT);
    EXPECT_EQ(info.figuresFromSession, 1u);
    EXPECT_EQ(info.userPinMaxTries, kDefaultUserTries);
    EXPECT_EQ(info.userPinRemaining, kDefaultUserTries);

    // The profile's default user PIN opens it.
    ASSERT_NE(saved_.defaultUserPinLen, 0u);
    uint32_t handle = 0;
    ASSERT_EQ(SlotCall_AppOpen(slot_, kDefaultApp, &handle), 0u);
    EXPECT_EQ(SlotCall_VerifyPin(handle, 1, saved_.defaultUserPin, saved_.defaultUserPinLen), 0u);

    // A second open finds it and creates nothing more.
    ASSERT_EQ(StopClient(), 0u);
    ASSERT_NE(StartClient(), 0u);
    EXPECT_EQ(Apps(), kDefaultApp);
}

}  // namespace
}  // namespace KvSlotTest
