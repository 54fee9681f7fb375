// Logins and PINs: user and security officer, wrong and blocked PINs, unblocking through the
// security officer, PIN changes.

#include "p11_fixture.h"

namespace KvP11Test {
namespace {

// Takes sessions through C_Login, C_Logout, C_InitPIN and C_SetPIN and checks the result by the
// session state, the device error or what a search finds. The order of steps inside a test
// matters, because wrong PINs use up tries and a login stays in force until logout. Refused calls
// mostly come before the one that succeeds, which then shows that they left nothing behind.
constexpr CK_ULONG kWrongPin = 0xE06163C0;

TEST_F(CP11Test, LoginArgumentChecks) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = Open(true);
    const std::string tooLong(33, '1');
    EXPECT_EQ(fl_->C_Login(s, CKU_USER, Pin(tooLong.c_str()), 33), CKR_PIN_INVALID);
    // The PIN is the right one, so only the user type can be the cause of the refusal here and in
    // the next call.
    EXPECT_EQ(fl_->C_Login(s, 2, Pin(kUserPin), PinLen(kUserPin)), CKR_USER_TYPE_INVALID);
    EXPECT_EQ(fl_->C_Login(s, 0x80000009, Pin(kUserPin), PinLen(kUserPin)), CKR_USER_TYPE_INVALID);
    EXPECT_EQ(fl_->C_Login(s + 1, CKU_USER, Pin(kUserPin), PinLen(kUserPin)),
              CKR_SESSION_HANDLE_INVALID);
    // An empty PIN on a token without a protected authentication path asks nobody.
    EXPECT_EQ(fl_->C_Login(s, CKU_USER, nullptr, 0), CKR_PIN_INVALID);
    // A search in progress keeps the session from logging in.
    ASSERT_EQ(fl_->C_FindObjectsInit(s, nullptr, 0), CKR_OK);
    EXPECT_EQ(fl_->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_FUNCTION_FAILED);
    ASSERT_EQ(fl_->C_FindObjectsFinal(s), CKR_OK);
    // The same call as the one refused during the search. It succeeds once the search is closed,
    // so the search was the only obstacle.
    ASSERT_EQ(fl_->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    EXPECT_EQ(fl_->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)),
              CKR_USER_ALREADY_LOGGED_IN);
}

TEST_F(CP11Test, WrongPinsThenBlockedThenUnblockedByTheSecurityOfficer) {
    ASSERT_EQ(Init(), CKR_OK);
    // Sets the user PIN's tries to 3, which the counts below rely on: two misses leave 2 and then
    // 1, and the third blocks.
    Ctl(std::string("tries ") + KvSlotTest::kPort + " user " + kApp + " 3");
    const CK_SESSION_HANDLE s = Open(true);
    const char* wrong = "65432100";
    for (CK_ULONG left : {2u, 1u}) {
        SCOPED_TRACE(left);
        EXPECT_EQ(fl_->C_Login(s, CKU_USER, Pin(wrong), PinLen(wrong)), CKR_PIN_INCORRECT);
        CK_SESSION_INFO info;
        ASSERT_EQ(fl_->C_GetSessionInfo(s, &info), CKR_OK);
        // The low four bits of kWrongPin are zero and take the tries left: 0xE06163C2 after the
        // first miss, 0xE06163C1 after the second.
        EXPECT_EQ(info.ulDeviceError, kWrongPin | left);
        EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
    }
    // The third miss uses the last try, and the answer changes from CKR_PIN_INCORRECT to
    // CKR_PIN_LOCKED.
    EXPECT_EQ(fl_->C_Login(s, CKU_USER, Pin(wrong), PinLen(wrong)), CKR_PIN_LOCKED);
    EXPECT_EQ(fl_->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_PIN_LOCKED)
        << "a blocked PIN stays blocked for the right PIN too";

    // C_InitPIN needs a security officer logged in through this provider.
    const char* fresh = "24681357";
    EXPECT_EQ(fl_->C_InitPIN(s, Pin(fresh), PinLen(fresh)), CKR_USER_NOT_LOGGED_IN);
    // Still nobody is logged in, yet the answer is about the argument: a null PIN is refused
    // before the login is looked at.
    EXPECT_EQ(fl_->C_InitPIN(s, nullptr, 0), CKR_ARGUMENTS_BAD);
    // The security officer can log in while the user PIN is blocked.
    ASSERT_EQ(fl_->C_Login(s, CKU_SO, Pin(kSoPin), PinLen(kSoPin)), CKR_OK);
    ASSERT_EQ(fl_->C_InitPIN(s, Pin(fresh), PinLen(fresh)), CKR_OK);
    ASSERT_EQ(fl_->C_Logout(s), CKR_OK);
    EXPECT_EQ(fl_->C_InitPIN(s, Pin(fresh), PinLen(fresh)), CKR_USER_NOT_LOGGED_IN)
        << "logout drops the cached SO PIN";
    // Shows that C_InitPIN did both things, set the new PIN and lifted the block.
    EXPECT_EQ(fl_->C_Login(s, CKU_USER, Pin(fresh), PinLen(fresh)), CKR_OK);
}

TEST_F(CP11Test, WrongSecurityOfficerPin) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = Open(true);
    const char* wrong = "87654321";
    EXPECT_EQ(fl_->C_Login(s, CKU_SO, Pin(wrong), PinLen(wrong)), CKR_PIN_INCORRECT);
    EXPECT_EQ(State(s), CKS_RW_PUBLIC_SESSION);
    // One wrong attempt neither blocks the security officer's PIN nor keeps this session from
    // logging in.
    EXPECT_EQ(fl_->C_Login(s, CKU_SO, Pin(kSoPin), PinLen(kSoPin)), CKR_OK);
}

TEST_F(CP11Test, ChangeUserPin) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE ro = Open(false);
    const char* next = "11223344";
    EXPECT_EQ(fl_->C_SetPIN(ro, Pin(kUserPin), PinLen(kUserPin), Pin(next), PinLen(next)),
              CKR_SESSION_READ_ONLY);
    const CK_SESSION_HANDLE rw = Open(true);
    const std::string tooLong(33, '7');
    EXPECT_EQ(fl_->C_SetPIN(rw, Pin(kUserPin), PinLen(kUserPin), Pin(tooLong.c_str()), 33),
              CKR_ARGUMENTS_BAD);
    // A new PIN that is too short gets CKR_PIN_LEN_RANGE, while one of 33 characters gets
    // CKR_ARGUMENTS_BAD.
    EXPECT_EQ(fl_->C_SetPIN(rw, Pin(kUserPin), PinLen(kUserPin), Pin("1"), 1), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(fl_->C_SetPIN(rw, Pin("00000000"), 8, Pin(next), PinLen(next)), CKR_PIN_INCORRECT);
    // No login comes before this; the old PIN passed along is what permits the change.
    ASSERT_EQ(fl_->C_SetPIN(rw, Pin(kUserPin), PinLen(kUserPin), Pin(next), PinLen(next)), CKR_OK);
    EXPECT_EQ(fl_->C_Login(rw, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_PIN_INCORRECT);
    EXPECT_EQ(fl_->C_Login(rw, CKU_USER, Pin(next), PinLen(next)), CKR_OK);
}

TEST_F(CP11Test, LogoutHidesPrivateObjectsAgain) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = Open(true);
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    const CK_ATTRIBUTE privateKeys{CKA_CLASS, &cls, sizeof(cls)};
    // Without a login, private keys are left out of the result and the search itself does not
    // fail.
    EXPECT_TRUE(Find(s, {privateKeys}).empty());
    ASSERT_EQ(fl_->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    EXPECT_EQ(Find(s, {privateKeys}).size(), 4u);
    ASSERT_EQ(fl_->C_Logout(s), CKR_OK);
    EXPECT_TRUE(Find(s, {privateKeys}).empty());
}

}  // namespace
}  // namespace KvP11Test
