// The kit's API frame over the tests' SKF library: handles, version, memory, listings, the area
// selectors and the token-operation pattern.

#include <gtest/gtest.h>

#include <string>

#include "KitMockFixture.h"
#include "api/drav_c_api.h"
#include "api/drav_c_area.h"
#include "base/drav_c_codes.h"

namespace {

using KitTest::CKitMockTest;
using KitTest::kUserPin;

class ApiTest : public CKitMockTest {};

TEST_F(ApiTest, HandlesAreMadeWheneverAKeySnIsGiven) {
    // The marker 0x1 shows whether the call wrote the handle: an empty or null key SN leaves it
    // alone, while an unknown library returns an error and still hands out a handle that has to be
    // finalized.
    DRAV_HANDLE handle = reinterpret_cast<DRAV_HANDLE>(0x1);
    EXPECT_EQ(DRAV_C_Initialize(&handle, 0, "", 0), DRAV_E_NO_KEYSN_OR_APPLICATION);
    EXPECT_EQ(DRAV_C_Initialize(&handle, 0, nullptr, 0), DRAV_E_NO_KEYSN_OR_APPLICATION);
    EXPECT_EQ(handle, reinterpret_cast<DRAV_HANDLE>(0x1));
    EXPECT_EQ(DRAV_C_Initialize(&handle, 0, "NOPE_1", 0), DRAV_E_NO_LIBRARY_FOR_KEYSN);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(DRAV_C_Finalize(handle), 0);
    EXPECT_EQ(DRAV_C_Initialize(&handle, 7, "MOCK_S1", 0), 0);
    ASSERT_NE(handle->ctx, nullptr);
    EXPECT_EQ(Mock().OpenHandles(), 1u);
    EXPECT_EQ(DRAV_C_Finalize(handle), 0);
    EXPECT_EQ(Mock().OpenHandles(), 0u);
    EXPECT_EQ(DRAV_C_Finalize(nullptr), 0);
}

TEST_F(ApiTest, VersionAndMemory) {
    uint32_t version = 0;
    EXPECT_EQ(DRAV_C_GetVersion(&version), 0);
    // 611680 is 0x95560, so both functions must report the same number.
    EXPECT_EQ(version, 611680u);
    version = 0;
    EXPECT_EQ(l_GetVersion(&version), 0);
    EXPECT_EQ(version, 0x95560u);
    EXPECT_EQ(DRAV_C_MALLOC_FREE(nullptr), 0);
}

TEST_F(ApiTest, ListingsAndKeySnList) {
    // With LEAN emptied, only MOCK's S1 and S2 can appear in the key SN list.
    Lean().Reset("");
    std::string list(4096, '\0');
    // A capacity of 3 is too small for the listing, and the call replaces it with a larger length.
    uint32_t length = 3;
    EXPECT_EQ(DRAV_C_ListPluginDevice(list.data(), &length),
              drav_c_signExtend(DRAV_E_BUFFER_TOO_SMALL));
    EXPECT_GT(length, 3u);

    char keySNs[4096];
    length = 0;
    EXPECT_EQ(DRAV_C_ListKeySNDevice(nullptr, &length), 0);
    const uint32_t queried = length;
    length = sizeof(keySNs);
    ASSERT_EQ(DRAV_C_ListKeySNDevice(keySNs, &length), 0);
    // The length is spelled out because the list contains NULs: two names of 7 characters, a NUL
    // after each and one more to end the list make 17.
    EXPECT_EQ(std::string(keySNs, length), std::string("MOCK_S1\0MOCK_S2\0\0", 17));
    EXPECT_GT(queried, length);  // the query answers the JSON list's size

    Mock().Reset("");
    length = sizeof(keySNs);
    EXPECT_EQ(DRAV_C_ListKeySNDevice(keySNs, &length), DRAV_E_NO_TOKEN);

    length = sizeof(keySNs);
    ASSERT_EQ(DRAV_C_GetDeviceErrStatus(keySNs, &length), 0);
    EXPECT_NE(std::string(keySNs, length).find("\"GONE\""), std::string::npos);
}

TEST(AreaSelectors, PinAndVersionUsages) {
    // The known areas are the single bits 1, 2, 4 and 8; the combination 3 and the next bit 16 are
    // refused. Area 8 is known although both its usages are 0, so only the returned bool tells it
    // from an unknown area.
    const struct {
        uint32_t area;
        bool known;
        uint32_t pin;
        uint32_t version;
    } cases[] = {{1, true, 1, 6}, {2, true, 3, 8},  {4, true, 11, 10},
                 {8, true, 0, 0}, {3, false, 0, 0}, {16, false, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area);
        // 99 is no usage in the table, so a known area that wrote nothing would fail, even where 0
        // is expected.
        uint32_t pin = 99;
        uint32_t version = 99;
        EXPECT_EQ(drav_c_areaPinUsage(c.area, &pin), c.known);
        EXPECT_EQ(drav_c_areaVersionUsage(c.area, &version), c.known);
        if (c.known) {
            EXPECT_EQ(pin, c.pin);
            EXPECT_EQ(version, c.version);
        }
    }
}

TEST_F(ApiTest, TokenOperationClosesItsAreaOnEveryPath) {
    ProvisionVeltoAreas(Mock(), "S1");
    DRAV_HANDLE handle = nullptr;
    ASSERT_EQ(DRAV_C_Initialize(&handle, 0, "MOCK_S1", 0), 0);
    {
        CDravTokenOp missing(nullptr);
        EXPECT_FALSE(missing.HasContext());
    }
    {
        CDravTokenOp op(handle);
        ASSERT_TRUE(op.HasContext());
        ASSERT_EQ(op.Open(DRAV_USAGE_RSA_SIGN), 0);
        EXPECT_EQ(op.VerifyPin("wrong"), 0x0A000024);
        // A refused PIN does not close the area; its handles stay open until the operation goes
        // out of scope.
        EXPECT_EQ(Mock().OpenHandles(), 3u);  // device, application, container
    }
    // The destructor gave back the application and the container, 3 - 2 = 1, and the device still
    // belongs to the handle's context.
    EXPECT_EQ(Mock().OpenHandles(), 1u);
    {
        // Opening that fails half-way is closed as well.
        CDravTokenOp op(handle);
        EXPECT_EQ(op.Open(DRAV_USAGE_SM2_SIGN + 0), 0);
        op.Close();
        // The failure is placed at the container, the last step of opening. The PIN still verifies
        // afterwards, so the application is open at that point and the destructor has something to
        // close.
        Mock().FailNext("SKF_OpenContainer", 0x0A000001);
        EXPECT_EQ(op.Open(DRAV_USAGE_SM2_SIGN), 0x0A000001);
        EXPECT_EQ(op.VerifyPin(kUserPin), 0);
    }
    EXPECT_EQ(Mock().OpenHandles(), 1u);
    DRAV_C_Finalize(handle);
}

}  // namespace
