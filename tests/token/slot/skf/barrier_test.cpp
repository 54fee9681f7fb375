// Every SKF export is its own exception barrier: an exception raised under it ends the call with
// the export's failure code, after the handle mutex the call took has been released.

#include <gtest/gtest.h>

#include <thread>

#include "FakeSlotClient.h"
#include "slot/skf/SkfHandles.h"
#include "slot/skf/SkfInit.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"

namespace {

TEST(SkfBarrier, AnExceptionUnderAnExportBecomesItsCodeAndReleasesTheHandleMutex) {
    ASSERT_EQ(SkfInitialize(), 0u);
    SkfDevRecord rec{0, 3};
    ASSERT_EQ(SkfNewDevHandle(&rec), 0u);
    DEVHANDLE dev = SkfHandleOut(rec.handle);

    const struct {
        const char* what;
        FakeThrow kind;
        ULONG rc;
    } cases[] = {
        {"memory exhaustion", FakeThrow::kNoMemory, SAR_FAIL},
        {"a standard exception", FakeThrow::kRuntimeError, SAR_FAIL},
        {"an exception of no standard type", FakeThrow::kNonStandard, SAR_FAIL},
        {"no exception", FakeThrow::kNothing, SAR_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fake().randomThrows = c.kind;
        BYTE random[8] = {};
        EXPECT_EQ(SKF_GenRandom(dev, random, sizeof random), c.rc);
        // The handle mutex is recursive, so only another thread sees whether the call kept it.
        uint32_t otherRc = 1;
        std::thread other([&] {
            SkfLockState state = 0;
            SkfDevRecord* found = nullptr;
            otherRc = SkfGetDev(rec.handle, &found, &state);
            SkfHandleUnlock(&state);
        });
        other.join();
        EXPECT_EQ(otherRc, 0u);
    }
    Fake().randomThrows = FakeThrow::kNothing;
    SkfFinalize();
}

}  // namespace
