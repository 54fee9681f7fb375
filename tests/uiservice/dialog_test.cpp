// The UI program under an X server of the test's own: each dialog shown for its request,
// driven with xdotool, and its answer checked through the real channel and payload protection.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/os/KvOs.h"
#include "platform/channel/uiprotocol/KvUiRecord.h"
#include "KvTestWait.h"
#include "ui_harness.h"
#include "ui_test_client.h"

namespace {

using uitest::Desktop;
using uitest::NewRecord;
using uitest::TestClient;

using uitest::kAnswerWaitMs;

class DialogTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        x_ = new uitest::XServer();
        channel_ = "UiTest" + std::to_string(getpid()) + "_Korvanite";
        if (x_->ok()) {
            program_ = new uitest::UiProgram(*x_, channel_);
        }
    }
    static void TearDownTestSuite() {
        if (program_ != nullptr) {
            EXPECT_EQ(program_->Stop(), 0) << "the program ends cleanly on SIGTERM";
        }
        delete program_;
        delete x_;
        program_ = nullptr;
        x_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
        ASSERT_TRUE(program_->ok()) << "the UI program does not serve its channel";
        desktop_ = std::make_unique<Desktop>(*x_);
        client_ = std::make_unique<TestClient>(channel_);
        ASSERT_TRUE(client_->OpenSession(NextSessionId()));
    }
    void TearDown() override {
        client_.reset();
        // No dialog may outlive its test.
        EXPECT_TRUE(desktop_->WaitNoWindow(program_->pid()));
    }

    static uint32_t NextSessionId() {
        static std::atomic<uint32_t> next{1000};
        return next++;
    }

    // Sends the record on another thread, as a synchronous dialog answers only when it closes.
    std::future<bool> Send(TestClient* client, tagBlkUiParam* record) {
        return std::async(std::launch::async,
                          [client, record] { return client->Exchange(record); });
    }
    static bool Answered(std::future<bool>& answer) {
        return kvtest::WaitReady(answer, "the dialog's answer", kAnswerWaitMs) && answer.get();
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

    static std::string Pin(const tagBlkUiParam* record, uint32_t offset) {
        char pin[KV_UI_PIN_TEXT_SIZE];
        const uint32_t length = UiGetPinField(record, offset, pin);
        EXPECT_EQ(length, std::strlen(pin)) << "length word of the field at " << offset;
        return pin;
    }

    static uitest::XServer* x_;
    static uitest::UiProgram* program_;
    static std::string channel_;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<TestClient> client_;
};

uitest::XServer* DialogTest::x_ = nullptr;
uitest::UiProgram* DialogTest::program_ = nullptr;
std::string DialogTest::channel_;

std::unique_ptr<tagBlkUiParam> VerifyRequest(uint32_t async = 0) {
    auto record = NewRecord(UI_REQ_VERIFY_PIN, async);
    UiSetU32(record.get(), UiOff::kVerifyMin, 8);
    UiSetU32(record.get(), UiOff::kVerifyMax, 20);
    return record;
}

TEST_F(DialogTest, VerifyPinTypedAndConfirmed) {
    auto record = VerifyRequest();
    auto answer = Send(client_.get(), record.get());
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    desktop_->Screenshot("verify");
    // "!" and the space are not PIN characters; seven characters leave OK without effect.
    desktop_->Type(window, "ab!c 1234");
    desktop_->Key(window, "Return");
    desktop_->Type(window, "5");
    desktop_->Key(window, "Return");
    ASSERT_TRUE(Answered(answer));
    EXPECT_EQ(record->status, UI_STATUS_OK);
    EXPECT_EQ(record->encrypted, 0u);
    EXPECT_EQ(Pin(record.get(), UiOff::kVerifyPin), "abc12345");
    EXPECT_EQ(UiGetU32(record.get(), UiOff::kVerifyMin), 8u) << "the request comes back whole";
}

TEST_F(DialogTest, VerifyPinTakesNoMoreThanTheMaximum) {
    auto record = VerifyRequest();
    auto answer = Send(client_.get(), record.get());
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    desktop_->Type(window, "abcdefghij0123456789XYZ");
    desktop_->Key(window, "Return");
    ASSERT_TRUE(Answered(answer));
    EXPECT_EQ(record->status, UI_STATUS_OK);
    EXPECT_EQ(Pin(record.get(), UiOff::kVerifyPin), "abcdefghij0123456789");
}

TEST_F(DialogTest, CancelAndWindowCloseAnswerCancelled) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed by the window manager" : "Cancel pressed");
        auto record = VerifyRequest();
        auto answer = Send(client_.get(), record.get());
        const std::string window = Window();
        ASSERT_FALSE(window.empty());
        desktop_->Type(window, "abc12345");
        if (close) {
            desktop_->Close(window);
        } else {
            desktop_->Click(window, 288 + 40, 120 + 14);
        }
        ASSERT_TRUE(Answered(answer));
        EXPECT_EQ(record->status, UI_STATUS_CANCELLED);
        EXPECT_EQ(Pin(record.get(), UiOff::kVerifyPin), "") << "no PIN leaves a cancelled dialog";
        ASSERT_TRUE(desktop_->WaitNoWindow(program_->pid()));
    }
}

TEST_F(DialogTest, ChangePinRefusesAMismatchThenAnswersBothPins) {
    auto record = NewRecord(UI_REQ_CHANGE_PIN);
    UiSetU32(record.get(), UiOff::kChangePinType, 1);
    UiSetU32(record.get(), UiOff::kChangeMin, 8);
    UiSetU32(record.get(), UiOff::kChangeMax, 20);
    auto answer = Send(client_.get(), record.get());
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    desktop_->Type(window, "old12345");
    desktop_->Key(window, "Tab");
    desktop_->Type(window, "new12abc");
    desktop_->Key(window, "Tab");
    desktop_->Type(window, "new12abd");
    desktop_->Key(window, "Return");
    desktop_->Screenshot("changepin-mismatch");
    // The new entries were cleared and have the focus; the old PIN stays.
    desktop_->Type(window, "new12abc");
    desktop_->Key(window, "Tab");
    desktop_->Type(window, "new12abc");
    desktop_->Key(window, "Return");
    ASSERT_TRUE(Answered(answer));
    EXPECT_EQ(record->status, UI_STATUS_OK);
    EXPECT_EQ(Pin(record.get(), UiOff::kChangeOldPin), "old12345");
    EXPECT_EQ(Pin(record.get(), UiOff::kChangeNewPin), "new12abc");
}

TEST_F(DialogTest, ForcedChangeCannotBeClosedOrCancelled) {
    auto record = NewRecord(UI_REQ_FORCE_CHANGE_PIN);
    UiSetU32(record.get(), UiOff::kChangeMin, 8);
    UiSetU32(record.get(), UiOff::kChangeMax, 20);
    auto answer = Send(client_.get(), record.get());
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    desktop_->Screenshot("changepin-forced");
    desktop_->Close(window);
    desktop_->Click(window, 270 + 40, 270 + 14);  // where Cancel would be
    desktop_->Type(window, "old12345");
    desktop_->Key(window, "Tab");
    desktop_->Type(window, "ab12cd34");
    desktop_->Key(window, "Tab");
    desktop_->Type(window, "ab12cd34");
    desktop_->Key(window, "Return");
    ASSERT_TRUE(Answered(answer));
    EXPECT_EQ(record->status, UI_STATUS_OK) << "closing and the hidden Cancel did nothing";
    EXPECT_EQ(Pin(record.get(), UiOff::kChangeNewPin), "ab12cd34");
}

TEST_F(DialogTest, NewPinDialogAcceptsWeakPinsButNotMismatches) {
    auto record = NewRecord(UI_REQ_GET_PIN_CONFIRM);
    UiSetU32(record.get(), UiOff::kNewPinMin, 8);
    UiSetU32(record.get(), UiOff::kNewPinMax, 20);
    UiSetU32(record.get(), UiOff::kNewPinMode, 1);
    auto answer = Send(client_.get(), record.get());
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    desktop_->Type(window, "11111111");
    desktop_->Key(window, "Tab");
    desktop_->Type(window, "11111112");
    desktop_->Key(window, "Return");
    desktop_->Type(window, "a!111111");
    desktop_->Key(window, "Tab");
    desktop_->Type(window, "a!111111");
    desktop_->Screenshot("getpinconfirm");
    desktop_->Key(window, "Return");
    ASSERT_TRUE(Answered(answer));
    EXPECT_EQ(record->status, UI_STATUS_OK);
    EXPECT_EQ(Pin(record.get(), UiOff::kNewPin), "a!111111");
}

TEST_F(DialogTest, UnblockAnswersAdministratorAndNewUserPin) {
    auto record = NewRecord(UI_REQ_UNBLOCK_PIN);
    UiSetU32(record.get(), UiOff::kUnblockMin, 8);
    UiSetU32(record.get(), UiOff::kUnblockMax, 20);
    auto answer = Send(client_.get(), record.get());
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    desktop_->Type(window, "admin1234");
    desktop_->Key(window, "Tab");
    desktop_->Type(window, "user5678");
    desktop_->Screenshot("unblock");
    desktop_->Key(window, "Return");
    ASSERT_TRUE(Answered(answer));
    EXPECT_EQ(record->status, UI_STATUS_OK);
    EXPECT_EQ(Pin(record.get(), UiOff::kUnblockAdminPin), "admin1234");
    EXPECT_EQ(Pin(record.get(), UiOff::kUnblockUserPin), "user5678");
}

TEST_F(DialogTest, ChangeLabelWithAndWithoutPin) {
    for (const bool withPin : {true, false}) {
        SCOPED_TRACE(withPin ? "with PIN" : "label only");
        auto record = NewRecord(UI_REQ_CHANGE_LABEL);
        UiSetU32(record.get(), UiOff::kLabelPinMin, withPin ? 8 : 0);
        UiSetU32(record.get(), UiOff::kLabelPinMax, withPin ? 20 : 0);
        UiSetU32(record.get(), UiOff::kLabelMin, 1);
        UiSetU32(record.get(), UiOff::kLabelMax, 32);
        auto answer = Send(client_.get(), record.get());
        const std::string window = Window();
        ASSERT_FALSE(window.empty());
        // A space at the start or the end is dropped; put between two characters it stays.
        desktop_->Type(window, " mykey ");
        desktop_->Key(window, "Left Left Left");
        desktop_->Type(window, " ");
        if (withPin) {
            desktop_->Key(window, "Tab");
            desktop_->Type(window, "pin12345");
        }
        desktop_->Screenshot(withPin ? "changelabel" : "changelabel-only");
        desktop_->Key(window, "Return");
        ASSERT_TRUE(Answered(answer));
        EXPECT_EQ(record->status, UI_STATUS_OK);
        char label[KV_UI_LABEL_TEXT_SIZE];
        EXPECT_EQ(UiGetLabelField(record.get(), UiOff::kLabelText, label), 6u);
        EXPECT_STREQ(label, "my key");
        EXPECT_EQ(Pin(record.get(), UiOff::kLabelPin), withPin ? "pin12345" : "");
        ASSERT_TRUE(desktop_->WaitNoWindow(program_->pid()));
    }
}

TEST_F(DialogTest, NothingCanBePastedIntoAPinEntry) {
    auto record = NewRecord(UI_REQ_CHANGE_LABEL);
    UiSetU32(record.get(), UiOff::kLabelPinMin, 8);
    UiSetU32(record.get(), UiOff::kLabelPinMax, 20);
    UiSetU32(record.get(), UiOff::kLabelMin, 1);
    UiSetU32(record.get(), UiOff::kLabelMax, 32);
    auto answer = Send(client_.get(), record.get());
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    // The label entry takes a paste; its text goes to the clipboard and the primary selection.
    desktop_->Type(window, "copied1");
    desktop_->Key(window, "ctrl+a ctrl+c ctrl+v");
    desktop_->Key(window, "Tab");
    desktop_->Key(window, "ctrl+v shift+Insert");
    desktop_->Click(window, 144 + 60, 128 + 11, 2);  // the middle button pastes in X
    desktop_->Click(window, 144 + 60, 128 + 11, 3);  // the context menu has Paste
    desktop_->Type(window, "pin12345");
    desktop_->Key(window, "Return");
    ASSERT_TRUE(Answered(answer));
    EXPECT_EQ(record->status, UI_STATUS_OK);
    EXPECT_EQ(Pin(record.get(), UiOff::kLabelPin), "pin12345");
    char label[KV_UI_LABEL_TEXT_SIZE];
    UiGetLabelField(record.get(), UiOff::kLabelText, label);
    EXPECT_STREQ(label, "copied1");
}

TEST_F(DialogTest, MessageButtonsAndAnswers) {
    struct Case {
        const char* what;
        uint32_t code;
        uint32_t value;
        int clickX;  // in the window
        uint32_t status;
        uint32_t word;
    };
    const Case cases[] = {
        {"wrong PIN, Yes", 0xE06163C3, 0, 50 + 40, UI_STATUS_OK, 1},
        {"wrong PIN, No", 0xE06163C3, 0, 184 + 40, UI_STATUS_CANCELLED, 2},
        {"cancelled, lone OK", 0xE0603007, 0, 117 + 40, UI_STATUS_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = NewRecord(UI_REQ_MESSAGE);
        UiSetU32(record.get(), UiOff::kMsgCode, c.code);
        UiSetU32(record.get(), UiOff::kMsgValue, c.value);
        UiSetU32(record.get(), UiOff::kMsgAnswer, 9);
        auto answer = Send(client_.get(), record.get());
        const std::string window = Window();
        ASSERT_FALSE(window.empty());
        desktop_->Screenshot(c.word == 0 ? "message-ok" : "message-yesno");
        if (c.word == 0) {
            desktop_->Close(window);  // not closable with the lone OK
        }
        desktop_->Click(window, c.clickX, 69 + 14);
        ASSERT_TRUE(Answered(answer));
        EXPECT_EQ(record->status, c.status);
        EXPECT_EQ(UiGetU32(record.get(), UiOff::kMsgAnswer), c.word);
        ASSERT_TRUE(desktop_->WaitNoWindow(program_->pid()));
    }
}

TEST_F(DialogTest, ConfirmRunsAsynchronouslyUntilTerminated) {
    auto record = NewRecord(UI_REQ_CONFIRM, 1);
    UiSetU32(record.get(), UiOff::kConfirmKind, 9);
    UiSetU32(record.get(), UiOff::kConfirmClosable, 0);
    UiSetU32(record.get(), UiOff::kConfirmCountdown, 30);
    ASSERT_TRUE(client_->Exchange(record.get()));
    EXPECT_EQ(record->status, UI_STATUS_RUNNING);
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    desktop_->Close(window);  // the request does not allow closing

    record->code = UI_REQ_GET_STATUS;
    ASSERT_TRUE(client_->Exchange(record.get()));
    EXPECT_EQ(record->status, UI_STATUS_RUNNING);
    EXPECT_EQ(record->code, UI_REQ_CONFIRM) << "a poll answers the dialog's own record";

    auto update = NewRecord(UI_REQ_UPDATE, 1);
    std::memcpy(update.get(), record.get(), sizeof *update);
    update->code = UI_REQ_UPDATE;
    ASSERT_TRUE(client_->Exchange(update.get()));
    EXPECT_EQ(update->status, UI_STATUS_OK);

    record->code = UI_REQ_TERMINATE;
    ASSERT_TRUE(client_->Exchange(record.get()));
    EXPECT_EQ(record->status, UI_STATUS_OK);
    EXPECT_TRUE(desktop_->WaitNoWindow(program_->pid()));

    record->code = UI_REQ_GET_STATUS;
    record->status = UI_STATUS_RUNNING;
    ASSERT_TRUE(client_->Exchange(record.get()));
    EXPECT_EQ(record->status, UI_STATUS_NONE) << "nothing to poll after termination";
}

TEST_F(DialogTest, AsyncVerifyIsPolledToItsAnswer) {
    auto record = VerifyRequest(1);
    ASSERT_TRUE(client_->Exchange(record.get()));
    EXPECT_EQ(record->status, UI_STATUS_RUNNING);
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    record->code = UI_REQ_GET_STATUS;
    ASSERT_TRUE(client_->Exchange(record.get()));
    EXPECT_EQ(record->status, UI_STATUS_RUNNING);
    desktop_->Type(window, "poll1234");
    desktop_->Key(window, "Return");
    ASSERT_TRUE(desktop_->WaitNoWindow(program_->pid()));
    record->code = UI_REQ_GET_STATUS;
    ASSERT_TRUE(client_->Exchange(record.get()));
    EXPECT_EQ(record->status, UI_STATUS_OK);
    EXPECT_EQ(Pin(record.get(), UiOff::kVerifyPin), "poll1234");
    record->code = UI_REQ_TERMINATE;
    ASSERT_TRUE(client_->Exchange(record.get()));
}

TEST_F(DialogTest, OneDialogAtATimeAcrossTwoClients) {
    TestClient second(channel_);
    ASSERT_TRUE(second.OpenSession(NextSessionId()));
    auto first = VerifyRequest(1);
    auto other = VerifyRequest(1);
    ASSERT_TRUE(client_->Exchange(first.get()));
    ASSERT_TRUE(second.Exchange(other.get()));
    EXPECT_EQ(first->status, UI_STATUS_RUNNING);
    EXPECT_EQ(other->status, UI_STATUS_RUNNING);
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(desktop_->MostWindows(program_->pid(), 1000), 1u);

    desktop_->Type(window, "first123");
    desktop_->Key(window, "Return");
    // The second dialog shows once the first has closed.
    const auto windows = desktop_->Windows(program_->pid());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_NE(windows[0], window);
    desktop_->Type(windows[0], "second12");
    desktop_->Key(windows[0], "Return");
    ASSERT_TRUE(desktop_->WaitNoWindow(program_->pid()));

    for (auto* pair : {&first, &other}) {
        TestClient* client = pair == &first ? client_.get() : &second;
        (*pair)->code = UI_REQ_GET_STATUS;
        ASSERT_TRUE(client->Exchange(pair->get()));
        EXPECT_EQ((*pair)->status, UI_STATUS_OK);
        (*pair)->code = UI_REQ_TERMINATE;
        ASSERT_TRUE(client->Exchange(pair->get()));
    }
    EXPECT_EQ(Pin(first.get(), UiOff::kVerifyPin), "first123");
    EXPECT_EQ(Pin(other.get(), UiOff::kVerifyPin), "second12");
}

TEST_F(DialogTest, TerminateWhileWaitingForTheDialogMutex) {
    TestClient second(channel_);
    ASSERT_TRUE(second.OpenSession(NextSessionId()));
    auto first = VerifyRequest(1);
    auto waiting = VerifyRequest(1);
    ASSERT_TRUE(client_->Exchange(first.get()));
    ASSERT_FALSE(Window().empty());
    ASSERT_TRUE(second.Exchange(waiting.get()));
    waiting->code = UI_REQ_TERMINATE;
    ASSERT_TRUE(second.Exchange(waiting.get()));
    EXPECT_EQ(waiting->status, UI_STATUS_OK);
    first->code = UI_REQ_TERMINATE;
    ASSERT_TRUE(client_->Exchange(first.get()));
}

TEST_F(DialogTest, CodesWithoutADialog) {
    struct Case {
        uint32_t code;
        uint32_t async;
        bool answered;
        uint32_t status;
    };
    const Case cases[] = {
        {UI_REQ_KEYGEN_NOTICE, 0, true, UI_STATUS_NONE},
        {UI_REQ_KEYGEN_NOTICE, 1, true, UI_STATUS_NONE},
        {UI_REQ_REMOTE_UNBLOCK, 0, true, UI_STATUS_NONE},
        {UI_REQ_SELECT_TOKEN, 0, false, UI_STATUS_NONE},
        {UI_REQ_SELECT_TOKEN, 1, true, UI_STATUS_FAILED},
        {UI_REQ_SET_LANGUAGE, 1, true, UI_STATUS_FAILED},
        {0x20000, 0, true, UI_STATUS_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " async " << c.async);
        auto record = NewRecord(c.code, c.async);
        UiSetU32(record.get(), UiOff::kNoticeValue, 77);
        // The exchange itself succeeds; status 0 is the client's failure.
        client_->Exchange(record.get());
        EXPECT_EQ(record->status, c.status);
        if (c.answered) {
            EXPECT_EQ(record->code, c.code);
            EXPECT_EQ(UiGetU32(record.get(), UiOff::kNoticeValue), 77u);
        }
    }
}

TEST_F(DialogTest, UnauthenticatedRecordsAreRefused) {
    auto plain = NewRecord(UI_REQ_KEYGEN_NOTICE);
    UiSetU32(plain.get(), UiOff::kNoticeValue, 5);
    client_->Exchange(plain.get(), 5000, false);
    const auto zero = NewRecord(0);
    EXPECT_EQ(std::memcmp(plain.get(), zero.get(), sizeof *zero), 0) << "all-zero answer";

    auto changed = NewRecord(UI_REQ_KEYGEN_NOTICE);
    ASSERT_EQ(UiEnsureSeed(changed.get()), KV_OK);
    ASSERT_EQ(UiParamEnc(changed.get()), KV_OK);
    changed->payload[10] ^= 1;
    client_->Exchange(changed.get(), 5000, false);
    EXPECT_EQ(std::memcmp(changed.get(), zero.get(), sizeof *zero), 0);
}

TEST_F(DialogTest, SessionControlMessages) {
    BlkUiSessionCtrlTag reply;
    ASSERT_TRUE(client_->Control(UI_SESSION_FINISH, 4711, &reply));
    EXPECT_EQ(reply.result, UI_SESSION_RESULT_OK);
    EXPECT_EQ(reply.sessionId, 4711u);
    EXPECT_EQ(reply.serverPid, static_cast<uint32_t>(program_->pid()));
    ASSERT_TRUE(client_->Control(9, 4712, &reply));
    EXPECT_EQ(reply.result, UI_SESSION_RESULT_NONE);
    EXPECT_EQ(reply.type, 9u);
    EXPECT_EQ(reply.sessionId, 4712u);
    // Messages of other sizes are answered too, as far as they go.
    for (const uint32_t size : {8u, 2000u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> message(size, 0);
        message[0] = UI_SESSION_FINISH;
        ASSERT_TRUE(client_->RawControl(message.data(), size, &reply));
        EXPECT_EQ(reply.type, static_cast<uint32_t>(UI_SESSION_FINISH));
        EXPECT_EQ(reply.result, UI_SESSION_RESULT_OK);
    }
    // A second start for the same id makes a new session; the first one keeps serving.
    TestClient again(channel_);
    ASSERT_TRUE(again.OpenSession(client_->sessionId()));
    EXPECT_NE(again.sessionChannel(), client_->sessionChannel());
    auto notice = NewRecord(UI_REQ_KEYGEN_NOTICE);
    UiSetU32(notice.get(), UiOff::kNoticeValue, 6);
    EXPECT_TRUE(again.Exchange(notice.get()));
    EXPECT_EQ(UiGetU32(notice.get(), UiOff::kNoticeValue), 6u);
    // The session goes on after a finish message.
    auto record = NewRecord(UI_REQ_KEYGEN_NOTICE);
    UiSetU32(record.get(), UiOff::kNoticeValue, 3);
    client_->Exchange(record.get());
    EXPECT_EQ(UiGetU32(record.get(), UiOff::kNoticeValue), 3u);
}

TEST_F(DialogTest, SessionEndsWithItsClientProcess) {
    std::string out;
    ASSERT_EQ(
        uitest::Run({KV_UI_SESSION_HELPER, channel_, std::to_string(NextSessionId())}, {}, &out),
        0);
    const std::string session = out.substr(0, out.find('\n'));
    ASSERT_FALSE(session.empty());
    // The program gives the channel up once it sees the client gone: then nobody serves it.
    BlkCommInitParamTag param;
    ASSERT_TRUE(UiChannelParam(session.c_str(), &param));
    uint32_t rv = KV_OK;
    kvtest::WaitUntil(
        "the gone client's session closed", 60000,
        [&] {
            KvCommHandle handle = nullptr;
            rv = KvCommConnect(&param, 100, &handle);
            if (rv == KV_OK) {
                KvCommDisconnect(handle);
            }
            return rv != KV_OK;
        },
        50);
    EXPECT_NE(rv, KV_OK) << "the session of a gone client is closed";
    // While the session of a living client stays.
    BlkCommInitParamTag living;
    ASSERT_TRUE(UiChannelParam(client_->sessionChannel().c_str(), &living));
    KvCommHandle handle = nullptr;
    EXPECT_EQ(KvCommConnect(&living, 500, &handle), KV_OK);
    // The program itself goes on serving.
    auto record = NewRecord(UI_REQ_KEYGEN_NOTICE);
    UiSetU32(record.get(), UiOff::kNoticeValue, 4);
    EXPECT_TRUE(client_->Exchange(record.get()));
    EXPECT_EQ(UiGetU32(record.get(), UiOff::kNoticeValue), 4u);
}

// A dialog whose description does not load fails its request and lets the next dialog show.
TEST(UiProgramResources, BrokenDescriptionFailsOnlyItsOwnRequest) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(KV_UI_TEST_LOG_DIR) / ("broken-res-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path program = dir / "KvVELTOExtUI";
    fs::copy_file(uitest::ProgramPath(), program);
    fs::copy(fs::path(uitest::ProgramPath()).parent_path() / "res", dir / "res");
    std::ofstream(dir / "res" / "message.glade", std::ios::trunc) << "<interface><object";

    uitest::XServer x;
    ASSERT_TRUE(x.ok());
    const std::string channel = "UiBroken" + std::to_string(getpid()) + "_Korvanite";
    uitest::UiProgram ui(x, channel, program.string());
    ASSERT_TRUE(ui.ok());
    TestClient client(channel);
    ASSERT_TRUE(client.OpenSession(1));
    auto message = NewRecord(UI_REQ_MESSAGE);
    client.Exchange(message.get());
    EXPECT_EQ(message->status, UI_STATUS_NONE) << "nothing was shown";

    Desktop desktop(x);
    auto verify = VerifyRequest();
    auto answer = std::async(std::launch::async, [&] { return client.Exchange(verify.get()); });
    const auto windows = desktop.Windows(ui.pid());
    ASSERT_EQ(windows.size(), 1u);
    desktop.Type(windows[0], "after123");
    desktop.Key(windows[0], "Return");
    ASSERT_TRUE(kvtest::WaitReady(answer, "the dialog's answer", kAnswerWaitMs));
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(verify->status, UI_STATUS_OK);
    EXPECT_EQ(ui.Stop(), 0);
    fs::remove_all(dir);
}

// Start-up failures end the program at once with a message, so that a client does not wait.
TEST(UiProgramStart, FailsClearlyWithoutNameOrDisplay) {
    std::string out;
    EXPECT_EQ(uitest::Run({uitest::ProgramPath()}, {}), 2);
    EXPECT_EQ(uitest::Run({uitest::ProgramPath(), "NoDisplay_Korvanite"}, {"DISPLAY=:9999"}), 1);
}

// The usage is there for the asking, without a display; an option the program does not take is
// refused before anything starts, never taken for a channel name. The token library's own
// command line (the name, then "--sync") reaches the display's check.
TEST(UiProgramStart, HelpAndUnknownOptions) {
    const struct {
        std::vector<std::string> args;
        int status;
        bool usageOnStdout;
    } cases[] = {
        {{"--help"}, 0, true},
        {{"-h"}, 0, true},
        {{"Chan_Korvanite", "--sync", "--help"}, 0, true},
        {{"--sync"}, 2, false},
        {{"--bogus"}, 2, false},
        {{"Chan_Korvanite", "--sync", "--bogus"}, 2, false},
        {{"Chan_Korvanite", "--sync"}, 1, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {uitest::ProgramPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(argv.back());
        std::string out;
        EXPECT_EQ(uitest::Run(argv, {"DISPLAY=:9999"}, &out), c.status);
        EXPECT_EQ(out.rfind("usage: ", 0) == 0, c.usageOnStdout) << out;
    }
}

}  // namespace
