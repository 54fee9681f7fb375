// The runner of the entries' opening checks: each check's failure, the first failure ending the
// list (a later argument check is never evaluated, a later lock never taken), and a list that
// does not match its arguments.

#include <algorithm>
#include <vector>

#include "p11/P11EntryChecks.h"
#include "p11_fixture.h"

namespace KvP11Test {
namespace {

constexpr CK_SESSION_HANDLE kNoSuchSession = 0x7FFF0001;

struct Case {
    const char* name;
    std::vector<P11Check> checks;
    CK_RV expected;
};

// Runs `checks` with one argument check that fails with CKR_DATA_INVALID wherever the list has
// kP11Argument.
CK_RV RunWithFailingArgument(const std::vector<P11Check>& checks, P11Target target) {
    const P11Arg bad(true, CKR_DATA_INVALID);
    std::initializer_list<P11Arg> none{};
    std::initializer_list<P11Arg> one{bad};
    const bool hasArgument = std::find(checks.begin(), checks.end(), kP11Argument) != checks.end();
    return P11EntryOpening(checks.data(), checks.size(), target, hasArgument ? one : none)
        .EarlyResult();
}

TEST_F(CP11Test, EachCheckFailsWithItsOwnCodeBeforeInitialise) {
    const CK_MECHANISM unknown{CKM_VENDOR_DEFINED | 0x7FFF, nullptr, 0};
    const std::vector<Case> cases = {
        {"initialised", {kP11Initialised}, CKR_CRYPTOKI_NOT_INITIALIZED},
        {"argument", {kP11Argument}, CKR_DATA_INVALID},
        {"session handle", {kP11SessionHandle}, CKR_SESSION_HANDLE_INVALID},
        {"no mechanism", {kP11Mechanism}, CKR_MECHANISM_INVALID},
        // A session's own check with no session found is the list's mistake.
        {"state without session", {kP11Idle}, CKR_GENERAL_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunWithFailingArgument(c.checks, P11OnSession(0)), c.expected);
    }
    const P11Check mechanism[] = {kP11Mechanism};
    EXPECT_EQ(P11RunChecks(mechanism, P11OnSession(0, &unknown)), CKR_MECHANISM_INVALID);
}

TEST_F(CP11Test, EachSessionCheckFailsWithItsOwnCode) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE readOnly = Open(false);
    const CK_SESSION_HANDLE searching = Open(true);
    ASSERT_EQ(fl_->C_FindObjectsInit(searching, nullptr, 0), CKR_OK);
    struct SessionCase {
        const char* name;
        P11Target target;
        std::vector<P11Check> checks;
        CK_RV expected;
    };
    const std::vector<SessionCase> cases = {
        {"no such session",
         P11OnSession(kNoSuchSession),
         {kP11Lock, kP11Session},
         CKR_SESSION_HANDLE_INVALID},
        {"device lock of no session",
         P11OnSession(kNoSuchSession),
         {kP11LockDevice},
         CKR_SESSION_HANDLE_INVALID},
        {"slot 0", P11OnSlot(0), {kP11Lock, kP11Slot}, CKR_SLOT_ID_INVALID},
        {"token there", P11OnSlot(slot_), {kP11Lock, kP11Slot, kP11TokenPresent}, CKR_OK},
        {"read-only",
         P11OnSession(readOnly),
         {kP11Lock, kP11Session, kP11ReadWrite},
         CKR_SESSION_READ_ONLY},
        {"nobody logged in",
         P11OnSession(readOnly),
         {kP11Lock, kP11Session, kP11LoggedIn},
         CKR_USER_NOT_LOGGED_IN},
        {"not an SO session",
         P11OnSession(readOnly),
         {kP11Lock, kP11Session, kP11SoSession},
         CKR_USER_NOT_LOGGED_IN},
        {"no search",
         P11OnSession(readOnly),
         {kP11Lock, kP11Session, kP11Finding},
         CKR_OPERATION_NOT_INITIALIZED},
        {"idle",
         P11OnSession(readOnly),
         {kP11LockDevice, kP11Session, kP11Idle, kP11NotFinding},
         CKR_OK},
        {"search running",
         P11OnSession(searching),
         {kP11Lock, kP11Session, kP11NotFinding},
         CKR_OPERATION_ACTIVE},
        {"busy", P11OnSession(searching), {kP11Lock, kP11Session, kP11Idle}, CKR_FUNCTION_FAILED},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        P11EntryOpening opening(c.checks.data(), c.checks.size(), c.target, {});
        EXPECT_EQ(opening.Result(), P11Rc::Ck(c.expected));
        EXPECT_TRUE(opening.ReachedLock());
    }
}

TEST_F(CP11Test, FirstFailureEndsTheList) {
    int evaluated = 0;
    const auto counted = [&] {
        ++evaluated;
        return CKR_OK;
    };
    // A failure before the lock: neither the later argument check nor the lock runs.
    const P11Check checks[] = {kP11Argument, kP11Initialised, kP11Argument, kP11Lock};
    P11EntryOpening failed(checks, P11OnLibrary(), {P11Arg(false, CKR_OK), counted});
    EXPECT_EQ(failed.Result(), P11Rc::Ck(CKR_CRYPTOKI_NOT_INITIALIZED));
    EXPECT_FALSE(failed.ReachedLock());
    EXPECT_EQ(evaluated, 0);

    ASSERT_EQ(Init(), CKR_OK);
    P11EntryOpening passed(checks, P11OnLibrary(), {P11Arg(false, CKR_OK), counted});
    EXPECT_EQ(passed.Result(), P11Rc::Ok());
    EXPECT_TRUE(passed.ReachedLock());
    EXPECT_EQ(evaluated, 1);

    // A list that asks for more or fewer argument checks than given runs nothing.
    const P11Check twoArguments[] = {kP11Argument, kP11Argument};
    EXPECT_EQ(P11RunChecks(twoArguments, P11OnLibrary(), {counted}), CKR_GENERAL_ERROR);
    const P11Check noArgument[] = {kP11Initialised};
    EXPECT_EQ(P11RunChecks(noArgument, P11OnLibrary(), {counted}), CKR_GENERAL_ERROR);
    EXPECT_EQ(evaluated, 1);
}

}  // namespace
}  // namespace KvP11Test
