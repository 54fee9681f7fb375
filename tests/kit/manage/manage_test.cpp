// The token-management exports on the virtual token: PINs by area selector, device
// authentication and the device key, areas recreated, area files, presence flags and random
// bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KitTokenContext.h"
#include "base/drav_c_codes.h"
#include "manage/drav_c_manage.h"

namespace {

using namespace KitTest;

// Exercises the token-management functions directly, through one handle that is opened by keySN
// before a test and finalized after it. The fixture recreates the RSA, SM2, stamp and licence
// areas with known PINs and 10 tries, so a test may spend tries, change PINs or delete all areas.
// The device key lies outside the areas and has to be restored by the test that changes it.
constexpr ULONG kPinIncorrect = 0x0A000024;
// Passed with an explicit length of 16 wherever it is used, so its end is not found by a NUL.
const unsigned char* const kKey = reinterpret_cast<const unsigned char*>(kDeviceKey);

class ManageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DRAV_C_Initialize(&handle, 0, TokenKeySn().c_str(), 0), 0);
        // The four functions have the same signature, so one call with one set of PINs serves them
        // all.
        for (auto init : {DRAV_C_InitVeltoRsaArea, DRAV_C_InitVeltoSm2Area,
                          DRAV_C_InitVeltoStampArea, DRAV_C_InitVeltoLicenceArea}) {
            ASSERT_EQ(init(handle, kKey, 16, kAdminPin, 10, kUserPin, 10, 0), 0);
        }
    }
    void TearDown() override { DRAV_C_Finalize(handle); }

    DRAV_HANDLE handle = nullptr;
};

TEST_F(ManageTest, UserPinsByAreaSelector) {
    struct Case {
        int32_t area;
        bool rsaArea;
    };
    uint32_t retries = 0;
    // Selector 1 and an unknown selector both name the RSA area: a wrong PIN there counts twice.
    EXPECT_EQ(DRAV_C_VerifyUserPin(handle, 1, "00000000", &retries), kPinIncorrect);
    EXPECT_EQ(retries, 9u);
    EXPECT_EQ(DRAV_C_VerifyUserPin(handle, 16, "00000000", &retries), kPinIncorrect);
    EXPECT_EQ(retries, 8u);
    // The tries are counted per area: the SM2 area still has all 10 after two failures in the RSA
    // area, so it answers 9 and not 7.
    EXPECT_EQ(DRAV_C_VerifyUserPin(handle, 2, "00000000", &retries), kPinIncorrect);
    EXPECT_EQ(retries, 9u);
    for (int32_t area : {1, 2, 4, 8, 16}) {
        SCOPED_TRACE(area);
        EXPECT_EQ(DRAV_C_VerifyUserPin(handle, area, kUserPin, &retries), 0);
        // A correct PIN restores the full count: the RSA area goes from 8 back to 10.
        EXPECT_EQ(retries, 10u);
    }
    // Changed in the SM2 area only.
    ASSERT_EQ(DRAV_C_ChangeUserPin(handle, 2, kUserPin, "55667788"), 0);
    EXPECT_EQ(DRAV_C_VerifyUserPin(handle, 2, "55667788", &retries), 0);
    // The RSA area must still take the old PIN, which shows that the change did not spread.
    EXPECT_EQ(DRAV_C_VerifyUserPin(handle, 1, kUserPin, &retries), 0);
    // Unblocked with the administrator PIN; selector 3 names no area.
    EXPECT_EQ(
        static_cast<uint32_t>(DRAV_C_UnLockUserPinByAdminPin(handle, 3, kAdminPin, 8, kUserPin, 8)),
        DRAV_E_NOT_SUPPORTED);
    // Unlocking also sets the user PIN: 55667788 is replaced by kUserPin without being given.
    // Unlike the PIN check, which takes an unknown selector for the RSA area, unlocking refuses
    // it.
    ASSERT_EQ(DRAV_C_UnLockUserPinByAdminPin(handle, 2, kAdminPin, 8, kUserPin, 8), 0);
    EXPECT_EQ(DRAV_C_VerifyUserPin(handle, 2, kUserPin, &retries), 0);
    EXPECT_NE(DRAV_C_UnLockUserPinByAdminPin(handle, 2, "87654321", 8, kUserPin, 8), 0);
    EXPECT_EQ(DRAV_C_VerifyUserPin(nullptr, 1, kUserPin, &retries), -1);
}

TEST_F(ManageTest, DeviceKeyGuardsTheTokensChanges) {
    const unsigned char* wrong = reinterpret_cast<const unsigned char*>("0000000000000000");
    EXPECT_EQ(DRAV_C_DoDeviceAuth(handle, kKey, 16), 0);
    // The functions return a signed number and the DRAV_E_ codes are compared as unsigned, hence
    // the cast here and below.
    EXPECT_EQ(static_cast<uint32_t>(DRAV_C_DoDeviceAuth(handle, wrong, 16)), DRAV_E_DEVICE_AUTH);
    // A wrong key leaves the area as it was: its PIN still verifies.
    EXPECT_EQ(static_cast<uint32_t>(
                  DRAV_C_InitVeltoRsaArea(handle, wrong, 16, "99999999", 3, "99999999", 3, 0)),
              DRAV_E_DEVICE_AUTH);
    uint32_t retries = 0;
    EXPECT_EQ(DRAV_C_VerifyUserPin(handle, 1, kUserPin, &retries), 0);
    EXPECT_EQ(static_cast<uint32_t>(DRAV_C_DelAllAppWithAuthCode(handle, wrong, 16)),
              DRAV_E_DEVICE_AUTH);
    // The licence area still answers, so the refused deletion removed nothing there.
    EXPECT_EQ(DRAV_C_VerifyUserPin(handle, 8, kUserPin, &retries), 0);

    const unsigned char* next = reinterpret_cast<const unsigned char*>("abcdefghijklmnop");
    ASSERT_EQ(DRAV_C_ChangeDeviceAuthCode(handle, kKey, 16, next, 16), 0);
    // The old key must stop working at once, not merely be joined by the new one.
    EXPECT_EQ(static_cast<uint32_t>(DRAV_C_DoDeviceAuth(handle, kKey, 16)), DRAV_E_DEVICE_AUTH);
    // The key now in force authorises the way back. Both the deletion below and the next SetUp
    // need kKey again.
    ASSERT_EQ(DRAV_C_ChangeDeviceAuthCode(handle, next, 16, kKey, 16), 0);

    ASSERT_EQ(DRAV_C_DelAllAppWithAuthCode(handle, kKey, 16), 0);
    uint32_t flags[3] = {};
    // With no area left the presence query still succeeds, while checking a PIN fails.
    EXPECT_EQ(DRAV_C_EnumRSAandSM2andSealInfo(handle, &flags[0], &flags[1], &flags[2]), 0);
    EXPECT_NE(DRAV_C_VerifyUserPin(handle, 1, kUserPin, &retries), 0);
}

TEST_F(ManageTest, AreaFiles) {
    const unsigned char version[] = "2.1";
    EXPECT_EQ(static_cast<uint32_t>(DRAV_C_SetVersion(handle, kUserPin, 3, version, 3)),
              DRAV_E_NOT_SUPPORTED);
    // Selector 4 writes to the area that the seal usage reads below. The length 3 leaves out the
    // NUL.
    ASSERT_EQ(DRAV_C_SetVersion(handle, kUserPin, 4, version, 3), 0);
    unsigned char read[64] = {};
    uint32_t length = sizeof(read);
    // Read without a PIN from the seal application.
    ASSERT_EQ(DRAV_C_ReadUkeyFile(handle, "", DRAV_USAGE_SEAL_PICTURE, "Version", read, &length),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(read), length), "2.1");
    EXPECT_NE(DRAV_C_SetVersion(handle, "00000000", 1, version, 3), 0);

    const unsigned char records[] = "GJJ:12345";
    // The PIN has 20 characters and is refused as an argument, before it could count as a wrong
    // PIN.
    EXPECT_EQ(static_cast<uint32_t>(
                  DRAV_C_SetLicence(handle, "11223344556677889900", 0, records, sizeof(records))),
              DRAV_E_INVALID_ARGUMENT);
    // Here the size includes the closing NUL, 9 + 1 = 10 bytes, and the licence must come back
    // with exactly that length.
    ASSERT_EQ(DRAV_C_SetLicence(handle, kUserPin, 0, records, sizeof(records)), 0);
    uint32_t size = 0;
    ASSERT_EQ(DRAV_C_GetLicence(handle, nullptr, &size), 0);
    EXPECT_EQ(size, sizeof(records));
    length = sizeof(read);
    ASSERT_EQ(DRAV_C_GetLicence(handle, read, &length), 0);
    EXPECT_EQ(std::memcmp(read, records, sizeof(records)), 0);

    const unsigned char data[] = "named";
    ASSERT_EQ(DRAV_C_WriteUkeyFile(handle, kUserPin, DRAV_USAGE_SM2_SIGN, "note", data, 5), 0);
    // The last read left its own byte count in length, so the capacity is set again before the
    // next one.
    length = sizeof(read);
    ASSERT_EQ(DRAV_C_ReadUkeyFile(handle, kUserPin, DRAV_USAGE_SM2_SIGN, "note", read, &length), 0);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(DRAV_C_ReadUkeyFile(handle, "00000000", DRAV_USAGE_SM2_SIGN, "note", read, &length),
              kPinIncorrect);
    ASSERT_EQ(DRAV_C_DeleteFile(handle, kUserPin, DRAV_USAGE_SM2_SIGN, "note"), 0);
    // Even asking for the size alone fails once the file is deleted.
    EXPECT_NE(DRAV_C_ReadUkeyFile(handle, "", DRAV_USAGE_SM2_SIGN, "note", nullptr, &length), 0);
}

TEST_F(ManageTest, RandomBytes) {
    unsigned char a[32] = {};
    unsigned char b[32] = {};
    ASSERT_EQ(DRAV_C_GenRandomBytes(handle, 32, a), 0);
    // A null handle is accepted here and still yields random bytes, whereas a handle object that
    // holds null is refused below.
    ASSERT_EQ(DRAV_C_GenRandomBytes(nullptr, 32, b), 0);
    EXPECT_NE(std::memcmp(a, b, 32), 0);
    // The buffer started as zeros, so this shows that the call really filled it.
    EXPECT_NE(std::memcmp(a, Bytes(32, 0).data(), 32), 0);
    DRAV_HANDLE_ST empty{nullptr};
    EXPECT_EQ(static_cast<uint32_t>(DRAV_C_GenRandomBytes(&empty, 32, a)), DRAV_E_INVALID_ARGUMENT);
    EXPECT_EQ(DRAV_C_EnumAllInfoInCryptoDevice(nullptr, nullptr, nullptr), -1);
}

}  // namespace
