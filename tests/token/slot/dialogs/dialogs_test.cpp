// The user-interface slot functions through the slot client, with the real UI program on an X
// server of the test's own answering the dialogs as a user would.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/ipc/KvCommon.h"
#include "platform/channel/uiprotocol/KvUiProtocol.h"
#include "SlotFixture.h"
#include "base/KvEditionProfile.h"
#include "driver/ops/open/KvTokTokenInfo.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/dialogs/SlotDialogs.h"
#include "slot/pin/SlotPin.h"
#include "slot/store/SlotStore.h"
#include "KvTestWait.h"
#include "ui_harness.h"

namespace KvSlotTest {
namespace {

constexpr uint32_t kCancelled = 0xE0603007;
constexpr uint32_t kBlocked = 0xE06163C0;
constexpr uint32_t kBufferSmall = 0xE060300C;
constexpr const char* kApp = "DIALOGS";
constexpr const char* kUserPin = "12345678";
constexpr const char* kAdminPin = "87654321";
constexpr const char* kWrongPin = "99999999";
constexpr int kAnswerWaitMs = 60000;

class SlotDialogTest : public CSlotTest {
protected:
    static void SetUpTestSuite() { x_ = new uitest::XServer(); }
    static void TearDownTestSuite() {
        delete x_;
        x_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(x_->ok());
        CSlotTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        Ctl(std::string("provision ") + kPort + " app=" + kApp + " userpin=" + kUserPin +
            " adminpin=" + kAdminPin);
        // A UI program of the test's own: the slot library finds it on the main channel of
        // an edition code of the test's own. The test's own channel check needs the common
        // library up while no slot client holds it.
        ASSERT_EQ(KvCommonLibInit(), 0u);
        commonRef_ = true;
        static std::atomic<uint32_t> next{0};
        const uint32_t id =
            0x7D000000u | ((static_cast<uint32_t>(getpid()) << 4 | next++) & 0xFFFFFF);
        // The library shows its dialogs on this process's display: the X server's.
        display_ = std::make_unique<uitest::ProcessDisplay>(x_->display());
        program_ = std::make_unique<uitest::UiProgram>(*x_, uitest::MainChannel(id, x_->display()));
        ASSERT_TRUE(program_->ok());
        desktop_ = std::make_unique<uitest::Desktop>(*x_);
        ASSERT_EQ(KvGetEditionProfile(&profile_), 0u);
        savedCode_ = profile_->editionCode;
        profile_->editionCode = id;
        ASSERT_NE(StartClient(), 0u);
        ASSERT_EQ(SlotCall_AppOpen(slot_, kApp, &app_), 0u);
    }

    void TearDown() override {
        CSlotTest::TearDown();
        if (profile_ != nullptr) {
            profile_->editionCode = savedCode_;
        }
        if (program_ != nullptr) {
            program_->Stop();
        }
        if (commonRef_) {
            KvCommonLibRelease();
        }
    }

    // The one dialog the program shows now ("" after a failure that says what was seen).
    std::string Window() {
        const auto windows = desktop_->Windows(program_->pid());
        if (windows.size() != 1) {
            ADD_FAILURE() << "the UI program shows " << windows.size() << " dialogs, not one";
            return std::string();
        }
        return windows[0];
    }
    // Types the fields into the next dialog (Tab from one to the next) and presses Return, after
    // the previous dialog went. A dialog that stays open is closed, so that its call ends.
    void Answer(const std::vector<std::string>& fields) {
        const std::string window = Window();
        ASSERT_FALSE(window.empty());
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i != 0) {
                desktop_->Key(window, "Tab");
            }
            if (!fields[i].empty()) {
                desktop_->Type(window, fields[i]);
            }
        }
        desktop_->Key(window, "Return");
        if (!desktop_->WaitWindowGone(program_->pid(), window)) {
            ADD_FAILURE() << "the dialog stayed open after its answer was typed";
            desktop_->Close(window);
        }
    }
    void Answer(const std::string& text) { Answer(std::vector<std::string>{text}); }
    void CloseDialog() {
        const std::string window = Window();
        ASSERT_FALSE(window.empty());
        desktop_->Close(window);
        EXPECT_TRUE(desktop_->WaitWindowGone(program_->pid(), window))
            << "the dialog stayed open after it was closed";
    }
    // The result of a call whose dialogs are done with. A call that does not return in time
    // fails the test; the UI program is stopped then, which ends any wait for it, and a call
    // that still does not return ends the test program: nothing may wait without a limit.
    KvSlotRc Result(std::future<KvSlotRc>& call) {
        if (!kvtest::WaitReady(call, "the call's return after its dialogs", kAnswerWaitMs)) {
            ADD_FAILURE() << "the call did not return after its dialogs; the UI program is stopped";
            program_->Stop();
            if (!kvtest::WaitReady(call, "the call's return without the UI program",
                                   kAnswerWaitMs)) {
                std::fprintf(stderr,
                             "the call did not return either once the UI program was gone\n");
                std::_Exit(1);
            }
        }
        return call.get();
    }
    std::future<KvSlotRc> Run(std::function<KvSlotRc()> call) {
        return std::async(std::launch::async, std::move(call));
    }
    // Runs a call that must answer without showing a dialog; a dialog that shows up anyway is
    // closed, so that the call ends, and the test fails.
    KvSlotRc WithoutDialog(std::function<KvSlotRc()> call) {
        auto running = Run(std::move(call));
        kvtest::WaitUntil(
            "the call's answer without a dialog", kAnswerWaitMs,
            [&] {
                for (const std::string& window : desktop_->Windows(program_->pid(), 1, 0)) {
                    ADD_FAILURE() << "a dialog was shown";
                    desktop_->Close(window);
                }
                return running.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
            },
            0);
        return Result(running);
    }
    KvSlotRc Verify(const char* pin) {
        return SlotCall_VerifyPin(app_, KV_SLOT_PIN_USER, reinterpret_cast<const uint8_t*>(pin),
                                  static_cast<uint32_t>(std::string(pin).size()));
    }
    std::future<KvSlotRc> AskUserPin(uint32_t type = KV_SLOT_PIN_USER) {
        return Run([this, type] {
            const SlotUiVerifyOptions straightToDialog{1, 0};
            return SlotCall_UiVerifyPin(app_, type, &straightToDialog);
        });
    }

    static uitest::XServer* x_;
    std::unique_ptr<uitest::ProcessDisplay> display_;
    std::unique_ptr<uitest::UiProgram> program_;
    std::unique_ptr<uitest::Desktop> desktop_;
    KvEditionProfile* profile_ = nullptr;
    uint32_t savedCode_ = 0;
    uint32_t app_ = 0;
    bool commonRef_ = false;
};

uitest::XServer* SlotDialogTest::x_ = nullptr;

TEST_F(SlotDialogTest, WrongPinPromptsAndTheRetryVerifies) {
    auto call = AskUserPin();
    Answer(kWrongPin);
    Answer("");  // the prompt's default button: try again
    Answer(kUserPin);
    EXPECT_EQ(Result(call), 0u);
    EXPECT_EQ(SlotCall_CachePinVerifyEx(app_, 0), 0u) << "the verified PIN is cached";
    uint32_t left = 0;
    ASSERT_EQ(SlotCall_GetPinInfo(app_, KV_SLOT_PIN_USER, nullptr, &left, nullptr), 0u);
    EXPECT_EQ(left, 10u) << "a right PIN restores the tries";
}

TEST_F(SlotDialogTest, CancelledDialogsAnswerCancelled) {
    {
        SCOPED_TRACE("PIN dialog closed");
        auto call = AskUserPin();
        CloseDialog();
        EXPECT_EQ(Result(call), kCancelled);
    }
    {
        SCOPED_TRACE("prompt after a wrong PIN closed");
        auto call = AskUserPin();
        Answer(kWrongPin);
        CloseDialog();
        EXPECT_EQ(Result(call), kCancelled);
    }
}

TEST_F(SlotDialogTest, PolicyAndPinStateDecideBeforeAnyDialog) {
    // The edition lets a cached PIN do for operation 0.
    ASSERT_EQ(Verify(kUserPin), 0u);
    const SlotUiVerifyOptions byPolicy{0, 0};
    EXPECT_EQ(
        WithoutDialog([&] { return SlotCall_UiVerifyPin(app_, KV_SLOT_PIN_USER, &byPolicy); }), 0u);
    EXPECT_EQ(WithoutDialog([&] { return SlotCall_UiVerifyPinDefault(app_, KV_SLOT_PIN_USER, 0); }),
              0u);
    // An operation the edition lets go without a PIN: no dialog, no cached PIN needed.
    ASSERT_EQ(SlotCall_CachePinClr(app_), 0u);
    KvPolicyTriple& triple = profile_->policy[3];  // operation 0's
    const KvPolicyTriple saved = triple;
    triple.value = 0;
    EXPECT_EQ(WithoutDialog([&] { return SlotCall_UiVerifyPinDefault(app_, KV_SLOT_PIN_USER, 0); }),
              0u);
    triple = saved;
    // No tries left: blocked, without a dialog.
    KvSlotRc rc{0u};
    for (int i = 0; i < 12 && rc != kBlocked; ++i) {
        rc = Verify(kWrongPin);
    }
    ASSERT_EQ(rc, kBlocked);
    const SlotUiVerifyOptions ask{1, 0};
    EXPECT_EQ(WithoutDialog([&] { return SlotCall_UiVerifyPin(app_, KV_SLOT_PIN_USER, &ask); }),
              kBlocked);
    EXPECT_EQ(SlotCall_UiVerifyPin(app_, 3, &ask), KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_UiVerifyPin(app_, KV_SLOT_PIN_USER, nullptr), KV_ERR_SLOT_BAD_ARG);
}

TEST_F(SlotDialogTest, FingerprintTypeAsksTheUserPinWithoutASensor) {
    auto call = AskUserPin(KV_SLOT_PIN_USER_FP);
    Answer(kUserPin);
    EXPECT_EQ(Result(call), 0u);
}

TEST_F(SlotDialogTest, ChangePinThroughTheDialog) {
    const std::string next = "ab12cd34";
    auto call = Run([this] { return SlotCall_UiChangePin(app_, KV_SLOT_PIN_USER); });
    Answer({kUserPin, next, next});
    EXPECT_EQ(Result(call), 0u);
    EXPECT_EQ(Verify(next.c_str()), 0u);
    EXPECT_NE(Verify(kUserPin), 0u);
}

TEST_F(SlotDialogTest, UnblockSetsANewUserPin) {
    Ctl(std::string("tries ") + kPort + " user " + kApp + " 0");
    const std::string next = "cd34ef56";
    auto call = Run([this] { return SlotCall_UiUnblockPin(app_); });
    Answer({kAdminPin, next});
    EXPECT_EQ(Result(call), 0u);
    EXPECT_EQ(Verify(next.c_str()), 0u);
}

TEST_F(SlotDialogTest, EnteredPinIsHandedOutWhenItFits) {
    uint8_t pin[32] = {};
    uint32_t length = sizeof pin;
    auto call = Run([&] { return SlotCall_UiGetPin(app_, KV_SLOT_PIN_USER, 0, pin, &length); });
    Answer("typed1234");
    ASSERT_EQ(Result(call), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pin), length), "typed1234");

    uint8_t small[4] = {};
    uint32_t smallLength = sizeof small;
    auto shortCall =
        Run([&] { return SlotCall_UiGetPin(app_, KV_SLOT_PIN_USER, 0, small, &smallLength); });
    Answer("typed1234");
    EXPECT_EQ(Result(shortCall), kBufferSmall);
    EXPECT_EQ(smallLength, 9u);
    EXPECT_EQ(small[0], 0) << "nothing of the PIN is copied";
    EXPECT_EQ(SlotCall_UiGetPin(app_, 3, 0, pin, &length), KV_ERR_SLOT_BAD_ARG);
}

TEST_F(SlotDialogTest, LabelTypedIntoTheDialogIsWritten) {
    auto call = Run([this] { return SlotCall_UiChangeLabel(slot_); });
    Answer("officekey2");
    ASSERT_EQ(Result(call), 0u);
    BlkTokenInfoTag info{};
    ASSERT_EQ(SlotCall_GetTokenInfo(slot_, &info), 0u);
    EXPECT_EQ(std::string(info.label, info.labelLen), "officekey2");
}

TEST_F(SlotDialogTest, OneInitialisedTokenIsChosenWithoutADialog) {
    uint32_t chosen = 0;
    ASSERT_EQ(SlotCall_UiSelToken(&chosen), 0u);
    EXPECT_EQ(chosen, slot_);
    EXPECT_EQ(SlotCall_UiSelToken(nullptr), KV_ERR_SLOT_BAD_ARG);
}

}  // namespace
}  // namespace KvSlotTest
