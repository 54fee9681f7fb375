// The context's PIN operations and file deletion over the tests' SKF library, and the PKCS#1
// type 2 unpadding of a token's RSA result.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KitMockFixture.h"
#include "base/drav_c_codes.h"
#include "device/pkcs1_unpad.h"
#include "log/drav_logger.h"

namespace {

using KitTest::CKitMockTest;
using KitTest::kAdminPin;
using KitTest::kUserPin;

constexpr ULONG kPinIncorrect = 0x0A000024;
constexpr ULONG kFileNotExist = 0x0A000031;

// The log callback receives only the record, so it collects into a global; each test that reads
// the records clears them first.
std::vector<std::string> g_logs;
void Collect(const char* record) {
    g_logs.push_back(record);
}

class PinTest : public CKitMockTest {
protected:
    // The base set-up resets the devices, so the areas can only be provisioned after it.
    void SetUp() override {
        CKitMockTest::SetUp();
        ProvisionVeltoAreas(Mock(), "S1");
        ctx_ = Open("MOCK_S1");
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override {
        // The callback is removed first so that closing no longer reaches Collect. The session is
        // closed before the base tear-down, which finalizes ctx_ and so ends its use.
        setLogCallback(nullptr);
        GM_SKF_CTX_CloseSession(ctx_);
        CKitMockTest::TearDown();
    }
    GM_SKF_CTX* ctx_ = nullptr;
};

TEST_F(PinTest, NothingIsCalledWithoutAnOpenArea) {
    // The set-up has already worked on the library, so its calls are cleared and the last check
    // sees only what the PIN and file operations below cause.
    Mock().ClearCalls();
    uint32_t retries = 0;
    EXPECT_EQ(GM_SKF_CTX_VerifyPin(ctx_, kUserPin, 6), DRAV_E_NO_KEYSN_OR_APPLICATION);
    EXPECT_EQ(GM_SKF_CTX_VerifyPinRetryCnt(ctx_, kUserPin, 6, &retries),
              DRAV_E_NO_KEYSN_OR_APPLICATION);
    EXPECT_EQ(GM_SKF_CTX_VerifyAdminPin(ctx_, kAdminPin, 8), DRAV_E_NO_KEYSN_OR_APPLICATION);
    EXPECT_EQ(GM_SKF_CTX_ChangeUserPin(ctx_, kUserPin, 6, "654321", 6),
              DRAV_E_NO_KEYSN_OR_APPLICATION);
    // Without an open area, unblocking and file deletion answer with codes of their own, not the
    // one the other PIN operations share.
    EXPECT_EQ(GM_SKF_CTX_UnLockUserPinByAdminPin(ctx_, kAdminPin, 8, "654321", 6, &retries),
              DRAV_E_UNBLOCK);
    EXPECT_EQ(GM_SKF_CTX_DeleteFile(ctx_, "Licence"), DRAV_E_FILE_WRITE);
    EXPECT_EQ(Mock().Calls(), "");
}

TEST_F(PinTest, UserPinVerifiedWithItsLengthAndCountersLoggedWithoutIt) {
    ASSERT_EQ(GM_SKF_CTX_OpenSession(ctx_, DRAV_USAGE_RSA_SIGN), 0);
    setLogCallback(Collect);
    g_logs.clear();
    uint32_t retries = 0;
    EXPECT_EQ(GM_SKF_CTX_VerifyPinRetryCnt(ctx_, "999999", 6, &retries), kPinIncorrect);
    // One wrong try takes the count from 10 to 9, and the log record must show the same two
    // numbers.
    EXPECT_EQ(retries, 9u);
    ASSERT_FALSE(g_logs.empty());
    EXPECT_NE(g_logs.back().find(R"({"SKF_VerifyPIN: maxretryCnt":"10","retryCnt":"9",)"
                                 R"("IsDefaultPin":"1"})"),
              std::string::npos)
        << g_logs.back();
    // A longer text given with the PIN's length is verified as that prefix.
    EXPECT_EQ(GM_SKF_CTX_VerifyPinRetryCnt(ctx_, "123456trailing", 6, &retries), 0);
    EXPECT_EQ(Mock().LastPin(), kUserPin);
    // A correct PIN sets the count back to its maximum of 10.
    EXPECT_EQ(retries, 10u);
    EXPECT_EQ(GM_SKF_CTX_VerifyPin(ctx_, kUserPin, 6), 0);
    // Neither the wrong PIN nor the right one may appear in a record, whatever the outcome of the
    // verification.
    for (const std::string& record : g_logs) {
        EXPECT_EQ(record.find("999999"), std::string::npos) << record;
        EXPECT_EQ(record.find(kUserPin), std::string::npos) << record;
    }
    // Without the PIN information the count the verification wrote stands.
    Mock().FailNext("SKF_GetPINInfo", 0x0A000001);
    EXPECT_EQ(GM_SKF_CTX_VerifyPinRetryCnt(ctx_, "000000", 6, &retries), kPinIncorrect);
    EXPECT_EQ(retries, 9u);
}

TEST_F(PinTest, AdministratorUnblockAndChange) {
    ASSERT_EQ(GM_SKF_CTX_OpenSession(ctx_, DRAV_USAGE_SM2_SIGN), 0);
    // The ten wrong tries use up the whole count of 10, after which even the right PIN is refused
    // as blocked.
    for (int i = 0; i < 10; ++i) {
        GM_SKF_CTX_VerifyPin(ctx_, "000000", 6);
    }
    EXPECT_EQ(GM_SKF_CTX_VerifyPin(ctx_, kUserPin, 6), 0x0A000025);  // blocked
    EXPECT_EQ(GM_SKF_CTX_VerifyAdminPin(ctx_, "wrong", 0), kPinIncorrect);
    // A length of 0 takes the text up to its terminator, as the PINs set below with length 0 then
    // verify with their full length of 6.
    EXPECT_EQ(GM_SKF_CTX_VerifyAdminPin(ctx_, kAdminPin, 0), 0);
    uint32_t untouched = 77;
    EXPECT_EQ(GM_SKF_CTX_UnLockUserPinByAdminPin(ctx_, kAdminPin, 0, "111111", 0, &untouched), 0);
    // A successful unblock leaves the retry count unwritten, so a caller must not read it as a
    // fresh value.
    EXPECT_EQ(untouched, 77u);
    EXPECT_EQ(GM_SKF_CTX_VerifyPin(ctx_, "111111", 6), 0);
    EXPECT_EQ(GM_SKF_CTX_ChangeUserPin(ctx_, "111111", 0, "222222", 0), 0);
    // The old PIN no longer counts after the change, and this refused second change must leave
    // 222222 in force.
    EXPECT_EQ(GM_SKF_CTX_ChangeUserPin(ctx_, "111111", 0, "333333", 0), kPinIncorrect);
    EXPECT_EQ(GM_SKF_CTX_VerifyPin(ctx_, "222222", 6), 0);
}

TEST_F(PinTest, FileDeletion) {
    Mock().AddFile("S1", "VeltoLicence", "Licence");
    ASSERT_EQ(GM_SKF_CTX_OpenSession(ctx_, DRAV_USAGE_LICENCE), 0);
    setLogCallback(Collect);
    g_logs.clear();
    EXPECT_EQ(GM_SKF_CTX_DeleteFile(ctx_, "Licence"), 0);
    // The second deletion finds no file, and the library's code comes back unchanged. The log
    // writes it in decimal, 0x0A000031 as 167772209, which is why the search text is built with
    // to_string.
    EXPECT_EQ(GM_SKF_CTX_DeleteFile(ctx_, "Licence"), kFileNotExist);
    ASSERT_FALSE(g_logs.empty());
    EXPECT_NE(
        g_logs.back().find("msg:'SKF_DeleteFileProc end:',res:" + std::to_string(kFileNotExist)),
        std::string::npos);
}

TEST_F(PinTest, LibraryWithoutPinVerification) {
    ProvisionVeltoAreas(Lean(), "L1");
    GM_SKF_CTX* lean = Open("LEAN_L1");
    ASSERT_EQ(GM_SKF_CTX_OpenSession(lean, DRAV_USAGE_RSA_VERSION), 0);
    EXPECT_EQ(GM_SKF_CTX_VerifyPin(lean, kUserPin, 6), DRAV_E_NOT_SUPPORTED);
    EXPECT_EQ(GM_SKF_CTX_VerifyAdminPin(lean, kAdminPin, 8), DRAV_E_NOT_SUPPORTED);
    // Changing the PIN does not depend on SKF_VerifyPIN, so it succeeds where both verifications
    // are unsupported.
    EXPECT_EQ(GM_SKF_CTX_ChangeUserPin(lean, kUserPin, 6, "654321", 6), 0);
    GM_SKF_CTX_CloseSession(lean);
}

// A 128-byte RSA block: 00 02, the padding, 00, the message.
std::vector<unsigned char> Block(size_t padding, unsigned char second = 0x02, bool zero = true) {
    std::vector<unsigned char> block = {0x00, second};
    block.insert(block.end(), padding, 0x11);
    // Without the zero, 126 padding bytes after the two leading ones fill all 128, leaving no end
    // of padding to find.
    if (zero) {
        block.push_back(0x00);
    }
    // Each message byte is its own index in the block, at least 10 here and so never zero; a
    // message cut at the wrong place would not compare equal.
    while (block.size() < 128) {
        block.push_back(static_cast<unsigned char>(block.size()));
    }
    return block;
}

TEST(Pkcs1Unpad, Type2Blocks) {
    // The message is what remains after two leading bytes, the padding and the zero: 128 - 11 =
    // 117 for eight padding bytes, 128 - 103 = 25 for a hundred, and 0 for 125, which is valid.
    // Eight padding bytes are the least PKCS#1 allows, so seven fail.
    const struct {
        const char* name;
        std::vector<unsigned char> block;
        int rc;
        size_t length;
    } cases[] = {
        {"eight padding bytes", Block(8), 0, 117},
        {"many padding bytes", Block(100), 0, 25},
        {"seven padding bytes", Block(7), -1, 0},
        {"no zero after the padding", Block(126, 0x02, false), -1, 0},
        {"block type 1", Block(8, 0x01), -1, 0},
        {"zero message", Block(125), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unpadding works in place and moves the message to the front of the buffer, so it runs on
        // a copy and the table's block stays for comparison.
        std::vector<unsigned char> buffer = c.block;
        size_t length = 999;
        EXPECT_EQ(l_P1unpad(buffer.data(), buffer.size(), &length), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(length, c.length);
            EXPECT_TRUE(
                std::equal(buffer.begin(), buffer.begin() + length, c.block.end() - length));
        } else {
            EXPECT_EQ(buffer, c.block);  // unchanged
        }
    }
    // The leading byte is not examined; the block length must be the modulus less one.
    std::vector<unsigned char> block = Block(8);
    block[0] = 0x7F;
    size_t length = 0;
    EXPECT_EQ(l_P1unpad(block.data(), block.size(), &length), 0);
    unsigned char out[128];
    // The block is passed without its leading byte, 127 bytes for a modulus of 128. A modulus of
    // 129 would need 128 bytes, so the call fails.
    EXPECT_EQ(l_padding_check_PKCS1_type_2(out, 128, Block(8).data() + 1, 127, 129), -1);
    // Here the lengths agree, but the output holds 116 bytes and the message has 117.
    EXPECT_EQ(l_padding_check_PKCS1_type_2(out, 116, Block(8).data() + 1, 127, 128), -1);
    EXPECT_EQ(l_P1unpad(nullptr, 128, &length), -1);
}

}  // namespace
