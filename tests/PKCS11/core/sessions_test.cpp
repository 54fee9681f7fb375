// Sessions: handles, read-only and read/write, and the states that follow the slot's login.

#include "p11_fixture.h"

namespace KvP11Test {
namespace {

TEST_F(CP11Test, SessionHandlesCountUpWithinTheSlot) {
    ASSERT_EQ(Init(), CKR_OK);
    // A handle is the slot number less one in the upper bits and a running number in the low 16:
    // slot 2 gives 0x10001, 0x10002 and 0x10003.
    const CK_SESSION_HANDLE base = (slot_ - 1) << 16;
    const CK_SESSION_HANDLE a = Open(false);
    const CK_SESSION_HANDLE b = Open(true);
    const CK_SESSION_HANDLE c = Open(false);
    EXPECT_EQ(a, base | 1);
    EXPECT_EQ(b, base | 2);
    EXPECT_EQ(c, base | 3);
    ASSERT_EQ(fl_->C_CloseSession(b), CKR_OK);
    EXPECT_EQ(Open(true), base | 4) << "a closed number is not taken again at once";

    CK_SESSION_INFO info;
    // A closed handle, running number 0, a handle that would belong to slot 33 (0x20 + 1) and
    // plain 0 are all refused.
    for (CK_SESSION_HANDLE bad : {b, base, CK_SESSION_HANDLE(0x200001), CK_SESSION_HANDLE(0)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(fl_->C_GetSessionInfo(bad, &info), CKR_SESSION_HANDLE_INVALID);
        EXPECT_EQ(fl_->C_CloseSession(bad), CKR_SESSION_HANDLE_INVALID);
    }
    EXPECT_EQ(fl_->C_GetSessionInfo(a, nullptr), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(fl_->C_GetSessionInfo(a, &info), CKR_OK);
    EXPECT_EQ(info.slotID, slot_);
    EXPECT_EQ(info.flags, CKF_SERIAL_SESSION);
    EXPECT_EQ(info.ulDeviceError, 0u);

    ASSERT_EQ(fl_->C_CloseAllSessions(slot_), CKR_OK);
    EXPECT_EQ(fl_->C_GetSessionInfo(a, &info), CKR_SESSION_HANDLE_INVALID);
    // Closing all sessions restarts the count at 1, unlike closing a single one.
    EXPECT_EQ(Open(false), base | 1);
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(fl_->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr),
              CKR_ARGUMENTS_BAD);
    // Leaving out CKF_SERIAL_SESSION asks for a parallel session, which is refused.
    EXPECT_EQ(fl_->C_OpenSession(slot_, CKF_RW_SESSION, nullptr, nullptr, &h),
              CKR_SESSION_PARALLEL_NOT_SUPPORTED);
}

TEST_F(CP11Test, StatesFollowUserLoginAndLogout) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE ro = Open(false);
    const CK_SESSION_HANDLE rw = Open(true);
    EXPECT_EQ(State(ro), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(State(rw), CKS_RW_PUBLIC_SESSION);
    // The login belongs to the slot, not the session: made through the read-only one, it also
    // changes the read/write one, and each keeps its own RO or RW variant of the state.
    ASSERT_EQ(fl_->C_Login(ro, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    EXPECT_EQ(State(ro), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(State(rw), CKS_RW_USER_FUNCTIONS);
    const CK_SESSION_HANDLE later = Open(false);
    EXPECT_EQ(State(later), CKS_RO_USER_FUNCTIONS) << "a new session joins the slot's login";
    // Logging out through a session that did not log in ends the login for all three.
    ASSERT_EQ(fl_->C_Logout(rw), CKR_OK);
    EXPECT_EQ(State(ro), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(State(rw), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(State(later), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(fl_->C_Logout(rw), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(CP11Test, StatesFollowSecurityOfficerLogin) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE ro = Open(false);
    const CK_SESSION_HANDLE rw = Open(true);
    // The security officer has no read-only state, so an open read-only session blocks this login
    // until it is closed; below, the login in turn blocks opening a read-only one.
    EXPECT_EQ(fl_->C_Login(rw, CKU_SO, Pin(kSoPin), PinLen(kSoPin)), CKR_SESSION_READ_ONLY_EXISTS);
    ASSERT_EQ(fl_->C_CloseSession(ro), CKR_OK);
    ASSERT_EQ(fl_->C_Login(rw, CKU_SO, Pin(kSoPin), PinLen(kSoPin)), CKR_OK);
    EXPECT_EQ(State(rw), CKS_RW_SO_FUNCTIONS);
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(fl_->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &h),
              CKR_SESSION_READ_WRITE_SO_EXISTS);
    EXPECT_EQ(State(Open(true)), CKS_RW_SO_FUNCTIONS);
    // While the officer is logged in, the other user type and a repeated login get different
    // codes.
    EXPECT_EQ(fl_->C_Login(rw, CKU_USER, Pin(kUserPin), PinLen(kUserPin)),
              CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    EXPECT_EQ(fl_->C_Login(rw, CKU_SO, Pin(kSoPin), PinLen(kSoPin)), CKR_USER_ALREADY_LOGGED_IN);
    ASSERT_EQ(fl_->C_Logout(rw), CKR_OK);
    EXPECT_EQ(State(rw), CKS_RW_PUBLIC_SESSION);
}

}  // namespace
}  // namespace KvP11Test
