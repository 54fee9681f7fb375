/*
 * Configures the kit once for the whole program and holds one control object for each mock
 * library, both reset to fresh devices before each test. Contexts opened through the fixture are
 * collected and finalized at tear-down, after which neither library may count an open handle.
 */
#include "KitMockFixture.h"

#include "KitVirtualToken.h"
#include "cfg/drav_c_config.h"

namespace KitTest {

std::unique_ptr<CKitMockSkf> CKitMockTest::mock_;
std::unique_ptr<CKitMockSkf> CKitMockTest::lean_;

void CKitMockTest::SetUpTestSuite() {
    // GoogleTest calls this for each suite derived from the fixture, so the first configuration
    // and its control objects are kept.
    if (mock_) {
        return;
    }
    ASSERT_EQ(DRAV_C_SetConfigInfo(ConfigArray({ConfigRecord(10, "MOCK", KIT_MOCK_SKF),
                                                ConfigRecord(99, "LEAN", KIT_MOCK_SKF_LEAN),
                                                ConfigRecord(10, "GONE", "/nonexistent/x.so")})
                                       .c_str()),
              0);
    mock_ = std::make_unique<CKitMockSkf>(KIT_MOCK_SKF);
    lean_ = std::make_unique<CKitMockSkf>(KIT_MOCK_SKF_LEAN);
}

void CKitMockTest::SetUp() {
    ASSERT_TRUE(mock_->Ready() && lean_->Ready());
    mock_->Reset("S1,S2");
    lean_->Reset("L1");
}

void CKitMockTest::TearDown() {
    // Finalizing comes before the counts, since a live context holds its device handle.
    for (GM_SKF_CTX* ctx : contexts_) {
        GM_SKF_CTX_Finalize(ctx);
    }
    EXPECT_EQ(mock_->OpenHandles(), 0u) << "a handle left open";
    EXPECT_EQ(lean_->OpenHandles(), 0u) << "a handle left open";
}

GM_SKF_CTX* CKitMockTest::Open(const std::string& keySN, uint32_t layout, long* rc) {
    GM_SKF_CTX* ctx = nullptr;
    const long result = GM_SKF_CTX_Initialize(&ctx, 0, keySN.c_str(), layout);
    if (rc != nullptr) {
        *rc = result;
    }
    // The pointer, not the result, decides whether tear-down has a context to finalize.
    if (ctx != nullptr) {
        contexts_.push_back(ctx);
    }
    return ctx;
}

void CKitMockTest::ProvisionVeltoAreas(const CKitMockSkf& lib, const std::string& serial) const {
    for (const char* app : {"VeltoRsa", "VeltoEcc", "VeltoStamp", "VeltoLicence"}) {
        lib.AddApp(serial, app, kAdminPin, kUserPin);
    }
    lib.AddContainer(serial, "VeltoRsa", "RSA1");
    lib.AddContainer(serial, "VeltoRsa", "RSA2");
    lib.AddContainer(serial, "VeltoEcc", "ECC");
}

}  // namespace KitTest
