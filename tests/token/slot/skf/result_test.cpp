// Internal result codes as applications see them.

#include <gtest/gtest.h>

#include "platform/base/KvResult.h"
#include "slot/skf/SkfInit.h"
#include "slot/skf/SkfResult.h"

namespace {

TEST(SkfResult, InternalCodesMapToSarCodes) {
    const struct {
        uint32_t internal;
        ULONG sar;
    } cases[] = {
        {0, SAR_OK},
        {0xE0616983, SAR_PIN_LOCKED},
        {0xE06163C0, SAR_PIN_LOCKED},
        {0xE06163C1, SAR_PIN_INCORRECT},
        {0xE06163CF, SAR_PIN_INCORRECT},
        {0xE0603001, SAR_NOTSUPPORTYETERR},
        {0xE0603005, SAR_INVALIDHANDLEERR},
        {0xE0603004, SAR_INVALIDPARAMERR},
        {0xE0601000, SAR_NOTINITIALIZEERR},
        {0xE0603002, SAR_MEMORYERR},
        {0xE0603008, SAR_TIMEOUTERR},
        {0xE0600004, SAR_INDATALENERR},
        {0xE0600003, SAR_INDATAERR},
        {0xE0600005, SAR_BUFFER_TOO_SMALL},
        // A token pulled out, a dialog the user cancelled.
        {0xE0603000, SAR_DEVICE_REMOVED},
        {0xE0601001, SAR_DEVICE_REMOVED},
        {0xE060100A, SAR_DEVICE_REMOVED},
        {0xE0603007, 0x0A100011},
        // No login on the token and no cached PIN that may give it back.
        {0xE060300D, SAR_USER_NOT_LOGGED_IN},
        {0xE0616982, SAR_USER_NOT_LOGGED_IN},
        // SAR codes and this library's own 0x0A1xxxxx codes pass unchanged.
        {SAR_PIN_INCORRECT, SAR_PIN_INCORRECT},
        {SAR_BUFFER_TOO_SMALL, SAR_BUFFER_TOO_SMALL},
        {0x0A10000D, 0x0A10000D},
        {0x0A100010, 0x0A100010},
        // Everything else is a plain failure.
        {0xE060001D, SAR_FAIL},  // slot table not loaded
        {0xE0603FFF, SAR_FAIL},  // slot table entry missing
        {0xE0600007, SAR_FAIL},  // handle mutex missing: a call before initialisation
        {0xE06163D0, SAR_FAIL},
        {0xE06163BF, SAR_FAIL},
        {0x0B000001, SAR_FAIL},
        {0xFFFFFFFF, SAR_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.internal);
        EXPECT_EQ(SkfMapResult(c.internal), c.sar);
        SkfLockState state = 0;
        EXPECT_EQ(SkfReturn("KvSKF_Test", c.internal, &state), c.sar);
    }
}

TEST(SkfResult, PinAnswersSetTheRetryCount) {
    const struct {
        uint32_t code;
        ULONG sar;
        ULONG retries;
    } cases[] = {
        {0xE06163C5, SAR_PIN_INCORRECT, 5},
        {0xE06163C1, SAR_PIN_INCORRECT, 1},
        {0xE06163C0, SAR_PIN_LOCKED, 0},
        {0xE0616983, SAR_PIN_LOCKED, 0},
        {0, SAR_OK, 99},
        {0xE0603004, SAR_INVALIDPARAMERR, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code);
        ULONG retries = 99;
        EXPECT_EQ(SkfPinResult(c.code, &retries), c.sar);
        EXPECT_EQ(retries, c.retries);
    }
    EXPECT_EQ(SkfPinResult(0xE06163C3, nullptr), SAR_PIN_INCORRECT);
}

TEST(SkfResult, ACallBeforeInitialisationFailsCleanly) {
    ASSERT_FALSE(SkfHandlesReady());
    SkfLockState state = 0;
    SkfDevRecord* dev = nullptr;
    const uint32_t rc = SkfGetDev(0x123456, &dev, &state);
    EXPECT_EQ(SkfReturn("KvSKF_GetDevInfo", rc, &state), SAR_FAIL);
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(SkfHandleLock(nullptr), SAR_INVALIDPARAMERR);
}

}  // namespace
