#pragma once
// The kit configured with the tests' SKF library for the whole program: "MOCK" (type 10, the
// full library), "LEAN" (type 99, without SKF_RSADecrypt, SKF_VerifyPIN and SKF_OpenContainer)
// and "GONE" (a library that does not exist). Each test starts from fresh devices.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KitMockSkf.h"
#include "device/vlto_gm_skf.h"

namespace KitTest {

constexpr const char* kAdminPin = "12345678";
constexpr const char* kUserPin = "123456";

class CKitMockTest : public ::testing::Test {
public:
    static void SetUpTestSuite();

protected:
    void SetUp() override;
    void TearDown() override;

    // A context on keySN (ended at tear-down), and its result.
    GM_SKF_CTX* Open(const std::string& keySN, uint32_t layout = 0, long* rc = nullptr);
    // The kit's areas on device serial: "VeltoRsa" (RSA1, RSA2), "VeltoEcc" (ECC),
    // "VeltoStamp" and "VeltoLicence" with the test PINs.
    void ProvisionVeltoAreas(const CKitMockSkf& lib, const std::string& serial) const;

    static CKitMockSkf& Mock() { return *mock_; }
    static CKitMockSkf& Lean() { return *lean_; }

private:
    static std::unique_ptr<CKitMockSkf> mock_;
    static std::unique_ptr<CKitMockSkf> lean_;
    std::vector<GM_SKF_CTX*> contexts_;
};

}  // namespace KitTest
