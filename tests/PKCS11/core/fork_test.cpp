// A child process after fork: the parent's sessions mean nothing there, it starts the provider
// afresh, and nothing the child does disturbs the parent.

#include <functional>

#include "p11_fixture.h"

namespace KvP11Test {
namespace {

class CForkTest : public CP11Test {
protected:
    // The parent: logged in, a search half read.
    void SetUpParent() {
        ASSERT_EQ(Init(), CKR_OK);
        parent_ = Open(true);
        ASSERT_EQ(fl_->C_Login(parent_, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
        ASSERT_EQ(fl_->C_FindObjectsInit(parent_, nullptr, 0), CKR_OK);
    }

    // Runs the child's steps; each says what it got when it is not what was wanted.
    void RunChildSteps(
        const std::function<bool(const std::function<bool(const char*, CK_RV, CK_RV)>&)>& steps) {
        auto child = RunChild([&steps](KvDevTest::CChild& me) {
            auto step = [&me](const char* what, CK_RV got, CK_RV wanted) {
                if (got != wanted)
                    me.Say(std::string(what) + " gave " + std::to_string(got));
                return got == wanted;
            };
            if (!steps(step))
                return 1;
            me.Say("done");
            return 0;
        });
        std::vector<std::string> lines;
        EXPECT_TRUE(child->Wait(&lines));
        EXPECT_EQ(lines, std::vector<std::string>{"done"});
    }

    // The parent's session, its login and its search are as they were.
    void ExpectParentUndisturbed() {
        EXPECT_EQ(State(parent_), CKS_RW_USER_FUNCTIONS);
        CK_OBJECT_HANDLE found[16];
        CK_ULONG n = 0;
        EXPECT_EQ(fl_->C_FindObjects(parent_, found, 16, &n), CKR_OK);
        EXPECT_EQ(n, 12u);
        EXPECT_EQ(fl_->C_FindObjectsFinal(parent_), CKR_OK);
        CK_BYTE random[8];
        EXPECT_EQ(fl_->C_GenerateRandom(parent_, random, sizeof(random)), CKR_OK);
        EXPECT_EQ(State(Open(false)), CKS_RO_USER_FUNCTIONS);
    }

    CK_SESSION_HANDLE parent_ = 0;
};

TEST_F(CForkTest, ParentSessionsMeanNothingInTheChild) {
    SetUpParent();
    RunChildSteps([this](const auto& step) {
        CK_SESSION_INFO info;
        CK_SESSION_HANDLE own = 0;
        CK_BYTE random[8];
        return step("session info", fl_->C_GetSessionInfo(parent_, &info),
                    CKR_CRYPTOKI_NOT_INITIALIZED) &&
               step("random", fl_->C_GenerateRandom(parent_, random, 8),
                    CKR_CRYPTOKI_NOT_INITIALIZED) &&
               step("logout", fl_->C_Logout(parent_), CKR_CRYPTOKI_NOT_INITIALIZED) &&
               step("close", fl_->C_CloseSession(parent_), CKR_CRYPTOKI_NOT_INITIALIZED) &&
               step("open", fl_->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &own),
                    CKR_CRYPTOKI_NOT_INITIALIZED) &&
               step("finalise", fl_->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    });
    ExpectParentUndisturbed();
}

// The child's own start reaches through the slot client, the slot library and the device layer
// to a libusb context of its own, and finds the token as its parent did.
TEST_F(CForkTest, ChildStartsTheProviderAfresh) {
    SetUpParent();
    RunChildSteps([this](const auto& step) {
        CK_SESSION_INFO info;
        CK_SLOT_ID slots[32];
        CK_ULONG count = 32;
        CK_SESSION_HANDLE own = 0;
        CK_OBJECT_HANDLE found[16];
        return step("initialise", fl_->C_Initialize(nullptr), CKR_OK) &&
               step("parent session", fl_->C_GetSessionInfo(parent_, &info),
                    CKR_SESSION_HANDLE_INVALID) &&
               step("slot list", fl_->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK) &&
               step("slots", count, 1) &&
               step("open",
                    fl_->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &own),
                    CKR_OK) &&
               step("session info", fl_->C_GetSessionInfo(own, &info), CKR_OK) &&
               step("fresh state", info.state, CKS_RO_PUBLIC_SESSION) &&
               step("login", fl_->C_Login(own, CKU_USER, Pin(kUserPin), PinLen(kUserPin)),
                    CKR_OK) &&
               step("search", fl_->C_FindObjectsInit(own, nullptr, 0), CKR_OK) &&
               step("objects", fl_->C_FindObjects(own, found, 16, &count), CKR_OK) &&
               step("object count", count, 12) &&
               step("finalise", fl_->C_Finalize(nullptr), CKR_OK);
    });
    ExpectParentUndisturbed();
}

}  // namespace
}  // namespace KvP11Test
