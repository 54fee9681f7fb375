// The dialogs on a desktop: a window manager manages the display and the user was typing into
// a window of another program when the dialog came up. The dialog takes the keyboard, so that
// what the user types goes into it, and Escape cancels it wherever the window may be closed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/channel/uiprotocol/KvUiRecord.h"
#include "KvTestWait.h"
#include "ui_harness.h"
#include "ui_test_client.h"

namespace {

using uitest::NewRecord;

using uitest::kAnswerWaitMs;

// Where each request takes its length limits: PINs of 8 to 20, a label of 1 to 32 (no PIN).
struct Limits {
    uint32_t code;
    uint32_t minOffset;
    uint32_t maxOffset;
    uint32_t min;
    uint32_t max;
};
constexpr Limits kLimits[] = {
    {UI_REQ_VERIFY_PIN, UiOff::kVerifyMin, UiOff::kVerifyMax, 8, 20},
    {UI_REQ_CHANGE_PIN, UiOff::kChangeMin, UiOff::kChangeMax, 8, 20},
    {UI_REQ_FORCE_CHANGE_PIN, UiOff::kChangeMin, UiOff::kChangeMax, 8, 20},
    {UI_REQ_UNBLOCK_PIN, UiOff::kUnblockMin, UiOff::kUnblockMax, 8, 20},
    {UI_REQ_GET_PIN_CONFIRM, UiOff::kNewPinMin, UiOff::kNewPinMax, 8, 20},
    {UI_REQ_CHANGE_LABEL, UiOff::kLabelMin, UiOff::kLabelMax, 1, 32},
};

// A request of the code for the user PIN (a new PIN: the plain new-PIN dialog).
std::unique_ptr<tagBlkUiParam> Request(uint32_t code) {
    auto record = NewRecord(code);
    for (const Limits& l : kLimits) {
        if (l.code == code) {
            UiSetU32(record.get(), l.minOffset, l.min);
            UiSetU32(record.get(), l.maxOffset, l.max);
        }
    }
    if (code == UI_REQ_CHANGE_PIN || code == UI_REQ_FORCE_CHANGE_PIN) {
        UiSetU32(record.get(), UiOff::kChangePinType, 1);
    }
    if (code == UI_REQ_GET_PIN_CONFIRM) {
        UiSetU32(record.get(), UiOff::kNewPinMode, 1);
    }
    return record;
}

std::string Pin(const tagBlkUiParam* record, uint32_t offset) {
    char pin[KV_UI_PIN_TEXT_SIZE];
    UiGetPinField(record, offset, pin);
    return pin;
}

class DesktopDialogTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        x_ = new uitest::XServer();
        if (x_->ok()) {
            manager_ = new uitest::WindowManager(*x_);
            channel_ = "UiDesk" + std::to_string(getpid()) + "_Korvanite";
            program_ = new uitest::UiProgram(*x_, channel_);
        }
    }
    static void TearDownTestSuite() {
        delete program_;
        delete manager_;
        delete x_;
        program_ = nullptr;
        manager_ = nullptr;
        x_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
        ASSERT_TRUE(manager_->ok()) << "openbox did not manage the display";
        ASSERT_TRUE(program_->ok()) << "the UI program does not serve its channel";
        desktop_ = std::make_unique<uitest::Desktop>(*x_);
        client_ = std::make_unique<uitest::TestClient>(channel_);
        static uint32_t next = 3000;
        ASSERT_TRUE(client_->OpenSession(next++));
        // The user is working in another program's window.
        user_ = std::make_unique<uitest::PlainWindow>(*x_);
        ASSERT_FALSE(user_->id().empty());
        ASSERT_TRUE(desktop_->WaitFocused(user_->id()))
            << "the user's window did not get the keyboard";
    }
    void TearDown() override {
        client_.reset();
        user_.reset();
        EXPECT_TRUE(desktop_->WaitNoWindow(program_->pid())) << "a dialog outlived its test";
    }

    // Sends the request; once its dialog shows it must have the keyboard. The dialog's window
    // ("" after a failure that says what happened).
    std::string Show(tagBlkUiParam* record, std::future<bool>* answer) {
        *answer =
            std::async(std::launch::async, [this, record] { return client_->Exchange(record); });
        const auto windows = desktop_->Windows(program_->pid());
        if (windows.size() != 1) {
            ADD_FAILURE() << "the UI program shows " << windows.size() << " dialogs, not one";
            return std::string();
        }
        EXPECT_TRUE(desktop_->WaitFocused(windows[0]))
            << "the dialog did not get the keyboard; it is with window " << desktop_->Focused();
        return windows[0];
    }
    // Types the fields into whatever has the keyboard, Tab between them, then Return.
    void TypeFields(const std::vector<std::string>& fields) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i != 0) {
                desktop_->KeyToFocus("Tab");
            }
            desktop_->TypeToFocus(fields[i]);
        }
        desktop_->KeyToFocus("Return");
    }
    // The exchange's end; a dialog still open then is closed, so that nothing waits on it.
    bool Answered(std::future<bool>& answer, const std::string& window) {
        if (kvtest::WaitReady(answer, "the dialog's answer", kAnswerWaitMs)) {
            return answer.get();
        }
        ADD_FAILURE() << "the dialog did not answer";
        desktop_->Close(window);
        return answer.get();
    }

    static uitest::XServer* x_;
    static uitest::WindowManager* manager_;
    static uitest::UiProgram* program_;
    static std::string channel_;
    std::unique_ptr<uitest::Desktop> desktop_;
    std::unique_ptr<uitest::TestClient> client_;
    std::unique_ptr<uitest::PlainWindow> user_;
};

uitest::XServer* DesktopDialogTest::x_ = nullptr;
uitest::WindowManager* DesktopDialogTest::manager_ = nullptr;
uitest::UiProgram* DesktopDialogTest::program_ = nullptr;
std::string DesktopDialogTest::channel_;

TEST_F(DesktopDialogTest, TheDialogTakesTheKeyboard) {
    struct Case {
        const char* what;
        uint32_t code;
        std::vector<std::string> fields;
        uint32_t offset;  // the answer field that holds the last PIN typed
    };
    const Case cases[] = {
        {"PIN entry", UI_REQ_VERIFY_PIN, {"abc12345"}, UiOff::kVerifyPin},
        {"PIN change",
         UI_REQ_CHANGE_PIN,
         {"old12345", "new12abc", "new12abc"},
         UiOff::kChangeNewPin},
        {"unblock", UI_REQ_UNBLOCK_PIN, {"admin1234", "user5678"}, UiOff::kUnblockUserPin},
        {"new PIN", UI_REQ_GET_PIN_CONFIRM, {"a1b2c3d4", "a1b2c3d4"}, UiOff::kNewPin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = Request(c.code);
        std::future<bool> answer;
        const std::string window = Show(record.get(), &answer);
        ASSERT_FALSE(window.empty());
        TypeFields(c.fields);
        ASSERT_TRUE(Answered(answer, window));
        EXPECT_EQ(record->status, UI_STATUS_OK);
        EXPECT_EQ(Pin(record.get(), c.offset), c.fields.back());
        ASSERT_TRUE(desktop_->WaitNoWindow(program_->pid()));
        // The keyboard goes back to where the user was.
        ASSERT_TRUE(desktop_->WaitFocused(user_->id()));
    }
}

TEST_F(DesktopDialogTest, EscapeCancelsWhereTheWindowMayBeClosed) {
    struct Case {
        const char* what;
        uint32_t code;
        std::vector<std::string> fields;  // typed after Escape, for a dialog that stays
        uint32_t status;
    };
    const Case cases[] = {
        {"PIN entry", UI_REQ_VERIFY_PIN, {}, UI_STATUS_CANCELLED},
        {"PIN change", UI_REQ_CHANGE_PIN, {}, UI_STATUS_CANCELLED},
        {"unblock", UI_REQ_UNBLOCK_PIN, {}, UI_STATUS_CANCELLED},
        {"label", UI_REQ_CHANGE_LABEL, {}, UI_STATUS_CANCELLED},
        {"forced PIN change",
         UI_REQ_FORCE_CHANGE_PIN,
         {"old12345", "ab12cd34", "ab12cd34"},
         UI_STATUS_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = Request(c.code);
        std::future<bool> answer;
        const std::string window = Show(record.get(), &answer);
        ASSERT_FALSE(window.empty());
        desktop_->KeyToFocus("Escape");
        if (!c.fields.empty()) {
            TypeFields(c.fields);
        }
        ASSERT_TRUE(Answered(answer, window));
        EXPECT_EQ(record->status, c.status);
        ASSERT_TRUE(desktop_->WaitNoWindow(program_->pid()));
        ASSERT_TRUE(desktop_->WaitFocused(user_->id()));
    }
}

}  // namespace
