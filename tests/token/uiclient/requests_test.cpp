// The token side's dialog requests through the process's proxy, against a stand-in server
// process that answers every request with made-up fields.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>

#include "KvTestWait.h"
#include "platform/channel/uiprotocol/KvUiRecord.h"
#include "program_environment.h"
#include "ui_harness.h"
#include "uiclient/CUIProxy.h"
#include "uiclient/UiRequests.h"

namespace {

std::string Text(const uint8_t* field) {
    return std::string(reinterpret_cast<const char*>(field));
}

BlkUiContextTag Context(uint32_t async = 0) {
    BlkUiContextTag context{};
    context.deviceId = 3;
    context.async = async;
    context.pinEntry = 1;
    std::strcpy(context.tokenName, "token A");
    context.nameLength = 7;
    context.userPinMin = 8;
    context.userPinMax = 20;
    context.adminPinMin = 10;
    context.adminPinMax = 30;
    context.labelMin = 1;
    context.labelMax = 32;
    return context;
}

// Runs body in a forked child: its exit status, 128 + the signal that ended it, or -1 when it
// does not end within a minute.
int RunForked(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());  // none of the parent's objects are destroyed in the child
    }
    return kvtest::WaitChild(pid, 60000);
}

class UiRequestsTest : public testing::Test {
protected:
    void SetUp() override { Serve("answer"); }
    void Serve(const char* mode) {
        g_testUiProgramPath = "/nonexistent/KvVELTOExtUI";
        static std::atomic<uint32_t> next{0};
        id_ = static_cast<uint32_t>(getpid()) * 16 + next++;
        const std::string name = uitest::MainChannel(id_, kFakeDisplay);
        ASSERT_TRUE(server_.Start({KV_FAKE_UI_SERVER, name, mode}, {}));
        ASSERT_TRUE(uitest::WaitServed(name));
        ASSERT_TRUE(UiClientInit(0, id_, nullptr));
    }
    void TearDown() override {
        EXPECT_TRUE(UiClientClose());
        UiReqSetDeviceQuery(nullptr);
    }

    uint32_t id_ = 0;
    uitest::Child server_;
};

TEST_F(UiRequestsTest, PinAndLabelRequestsCopyTheirAnswers) {
    const BlkUiContextTag context = Context();
    uint8_t a[KV_UI_PIN_FIELD_SIZE] = {};
    uint8_t b[KV_UI_LABEL_FIELD_SIZE] = {};
    ASSERT_EQ(UiReqVerifyPin(&context, 1, 3, a), 0u);
    EXPECT_EQ(Text(a), "pin-1");
    uint32_t length = 0;
    std::memcpy(&length, a + KV_UI_PIN_TEXT_SIZE, sizeof length);
    EXPECT_EQ(length, 5u) << "the length word follows the text";
    ASSERT_EQ(UiReqGetNewPin(&context, a), 0u);
    EXPECT_EQ(Text(a), "pin-1");
    ASSERT_EQ(UiReqChangePin(&context, 2, a, b), 0u);
    EXPECT_EQ(Text(a), "old-5");
    EXPECT_EQ(Text(b), "new-5");
    ASSERT_EQ(UiReqForceChangePin(&context, 1, a, b), 0u);
    EXPECT_EQ(Text(b), "new-5");
    ASSERT_EQ(UiReqUnblockPin(&context, a, b), 0u);
    EXPECT_EQ(Text(a), "admin-7");
    EXPECT_EQ(Text(b), "user-7");
    ASSERT_EQ(UiReqChangeLabel(&context, a, b), 0u);
    EXPECT_EQ(Text(a), "pin-8");
    EXPECT_EQ(Text(b), "label-8");
    ASSERT_EQ(UiReqChangeLabelOnly(&context, b), 0u);
    EXPECT_EQ(Text(b), "label-8");
}

TEST_F(UiRequestsTest, RemoteUnblockDataMustFitTheCallersBuffer) {
    const BlkUiContextTag context = Context();
    uint8_t pin[KV_UI_PIN_FIELD_SIZE] = {};
    uint8_t data[32] = {};
    uint32_t size = 10;
    EXPECT_EQ(UiReqRemoteUnblock(&context, pin, data, &size), UI_ERR_BUFFER_SMALL);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(data[0], 0) << "nothing copied";
    EXPECT_EQ(pin[0], 0);
    size = sizeof data;
    ASSERT_EQ(UiReqRemoteUnblock(&context, pin, data, &size), 0u);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(data[19], 0xC5);
    EXPECT_EQ(Text(pin), "pin-C");
}

TEST_F(UiRequestsTest, MessageAnswersTable) {
    struct Case {
        uint32_t value;  // the stand-in answers value + 1, or cancels for 99
        uint32_t result;
    };
    const Case cases[] = {
        {0, UI_ANSWER_YES},  {1, UI_ANSWER_NO},  {2, UI_ANSWER_THIRD},
        {5, UI_ANSWER_STOP}, {99, UI_ANSWER_NO},
    };
    for (const uint32_t async : {0u, 1u}) {
        const BlkUiContextTag context = Context(async);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "value " << c.value << " async " << async);
            uint8_t message[KV_UI_MESSAGE_SIZE] = {};
            std::memcpy(message + 4, &c.value, 4);
            EXPECT_EQ(UiReqMessage(&context, message), c.result);
        }
    }
}

TEST_F(UiRequestsTest, AsynchronousRequestsArePolledToTheirAnswer) {
    const BlkUiContextTag context = Context(1);
    uint8_t pin[KV_UI_PIN_FIELD_SIZE] = {};
    ASSERT_EQ(UiReqVerifyPin(&context, 1, 3, pin), 0u);
    EXPECT_EQ(Text(pin), "pin-1");
    std::memset(pin, 0, sizeof pin);
    EXPECT_EQ(UiReqVerifyPin(&context, 1, 99, pin), UI_ERR_CANCELLED);
    EXPECT_EQ(pin[0], 0);
}

TEST_F(UiRequestsTest, RequestsWithoutContextFields) {
    uint8_t list[KV_UI_SELECT_SIZE] = {};
    std::strcpy(reinterpret_cast<char*>(list), "token-1\ntoken-9\n");
    ASSERT_EQ(UiReqSelectToken(list), 0u);
    EXPECT_EQ(Text(list + 2048), "token-9");
    EXPECT_EQ(UiReqSetLang(2), UI_ERR_CANCELLED);
}

// A forked child does not talk through its parent's proxy: nothing goes out before its own
// start, it gets a channel of its own, and its close leaves the parent's channel working.
TEST_F(UiRequestsTest, ForkedChildHasAProxyOfItsOwn) {
    const BlkUiContextTag context = Context();
    uint8_t pin[KV_UI_PIN_FIELD_SIZE] = {};
    ASSERT_EQ(UiReqVerifyPin(&context, 1, 3, pin), 0u);
    const uint32_t id = id_;
    const int status = RunForked([&context, id]() {
        uint8_t field[KV_UI_PIN_FIELD_SIZE] = {};
        if (UiReqVerifyPin(&context, 1, 3, field) != UI_ERR_FAILED) {
            return 1;
        }
        if (!UiClientInit(0, id, nullptr) || UiReqVerifyPin(&context, 1, 3, field) != 0) {
            return 2;
        }
        return UiClientClose() ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(UiReqVerifyPin(&context, 1, 3, pin), 0u);
}

class UiRequestsServerGoneTest : public UiRequestsTest {
protected:
    void SetUp() override { Serve("vanish"); }
};

TEST_F(UiRequestsServerGoneTest, ProgramGoneMidRequestIsTheUiFailure) {
    const BlkUiContextTag context = Context();
    uint8_t pin[KV_UI_PIN_FIELD_SIZE] = {};
    const kvtest::CWait failing("the request's failure", 5000);
    EXPECT_EQ(UiReqVerifyPin(&context, 1, 3, pin), UI_ERR_FAILED);
    EXPECT_TRUE(failing.Within());
    EXPECT_EQ(pin[0], 0);
}

TEST_F(UiRequestsTest, TooLongTokenNameIsRefused) {
    BlkUiContextTag context = Context();
    context.nameLength = 513;
    uint8_t pin[KV_UI_PIN_FIELD_SIZE] = {};
    EXPECT_EQ(UiReqVerifyPin(&context, 1, 3, pin), UI_ERR_NAME_LENGTH);
    tagBlkUiParam* handle = nullptr;
    const uint8_t payload[KV_UI_PAYLOAD_SIZE] = {};
    EXPECT_EQ(UiReqOpenConfirm(&context, payload, &handle), UI_ERR_NAME_LENGTH);
    EXPECT_EQ(handle, nullptr);
}

struct StepState {
    int calls = 0;
    int callsWanted = 3;
    uint32_t error = 0;
};

uint32_t Step(uint32_t, tagBlkUiParam*, void* data, uint32_t* length, uint32_t* again) {
    auto* state = static_cast<StepState*>(data);
    ++state->calls;
    *length += 1;
    *again = state->calls < state->callsWanted ? 1 : 0;
    return state->error;
}

std::atomic<int> g_cancelled{0};
void Cancelled(uint32_t) {
    ++g_cancelled;
}

uint32_t Absent(uint32_t, uint32_t* state) {
    *state = 8;
    return 0;
}

TEST_F(UiRequestsTest, ConfirmDialogWithAndWithoutStepRoutine) {
    const BlkUiContextTag context = Context(1);
    uint8_t payload[KV_UI_PAYLOAD_SIZE] = {};
    payload[0] = 9;
    tagBlkUiParam* handle = nullptr;
    ASSERT_EQ(UiReqOpenConfirm(&context, payload, &handle), 0u);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->status, UI_STATUS_PREPARED);
    ASSERT_EQ(UiReqUpdateWord(handle, 9), 0u) << "the first send starts the dialog";
    EXPECT_EQ(handle->status, UI_STATUS_RUNNING);

    StepState state;
    uint32_t length = 10;
    EXPECT_EQ(UiReqWait(3, handle, Step, Cancelled, &state, &length), 0u);
    EXPECT_EQ(state.calls, 3);
    EXPECT_EQ(length, 11u) << "the last call's length comes back";

    StepState failing;
    failing.error = 0x1234;
    EXPECT_EQ(UiReqWait(3, handle, Step, Cancelled, &failing, &length), 0x1234u);

    // Without a step routine the device is watched.
    UiReqSetDeviceQuery(Absent);
    const kvtest::CWait watching("the wait's end on the absent device", 2000);
    EXPECT_EQ(UiReqWait(3, handle, nullptr, nullptr, nullptr, nullptr), UI_ERR_CANCELLED);
    EXPECT_TRUE(watching.Within());

    ASSERT_EQ(UiReqCloseConfirm(&handle), 0u);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(UiReqCloseConfirm(&handle), UI_ERR_BAD_HANDLE);
    EXPECT_EQ(UiReqWait(3, nullptr, Step, nullptr, &state, &length), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(UiReqUpdate(nullptr), UI_ERR_BAD_HANDLE);
}

TEST_F(UiRequestsTest, UndeliveredRecordEndsTheWait) {
    const BlkUiContextTag context = Context(1);
    const uint8_t payload[KV_UI_PAYLOAD_SIZE] = {};
    tagBlkUiParam* handle = nullptr;
    ASSERT_EQ(UiReqOpenConfirm(&context, payload, &handle), 0u);
    g_cancelled = 0;
    StepState state;
    uint32_t length = 0;
    // Still prepared: the dialog was never sent, so it can never answer.
    EXPECT_EQ(UiReqWait(3, handle, Step, Cancelled, &state, &length), UI_ERR_FAILED);
    EXPECT_EQ(g_cancelled, 1);
    EXPECT_EQ(UiReqCloseConfirm(&handle), 0u);
}

TEST_F(UiRequestsTest, HeaderTable) {
    struct Case {
        uint32_t n;
        uint32_t contextPinEntry;
        uint32_t recordPinEntry;
        uint32_t result;
        uint32_t pinEntry;
    };
    const Case cases[] = {
        {1, 1, 0, 0, 1},
        {3, 1, 0, 0, 0},
        {1, 0, 0, 0, 0},
        {3, 0, 1, 0, 1},
        {12, 1, 0, 0, 1},
        {11, 1, 0, 0, 0},
        {0, 1, 0, UI_ERR_FAILED, 0},
        {13, 1, 0, UI_ERR_FAILED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " context " << c.contextPinEntry);
        BlkUiContextTag context = Context(1);
        context.pinEntry = c.contextPinEntry;
        tagBlkUiParam record{};
        record.pinEntry = c.recordPinEntry;
        EXPECT_EQ(UiReqFillHeader(c.n, &context, &record), c.result);
        if (c.result == 0) {
            EXPECT_EQ(record.code, 0x10000 + c.n);
            EXPECT_EQ(record.async, 1u);
            EXPECT_EQ(record.sessionId, record.sessionId2);
            EXPECT_NE(record.sessionId, 0u);
            EXPECT_EQ(record.pinEntry, c.pinEntry);
        }
    }
}

TEST(UiRequestsOff, SwitchedOffUiDoesNothing) {
    ASSERT_TRUE(UiClientInit(1, 0x1234, nullptr));
    const BlkUiContextTag context = Context();
    uint8_t pin[KV_UI_PIN_FIELD_SIZE] = {};
    EXPECT_EQ(UiReqVerifyPin(&context, 1, 3, pin), UI_ERR_OFF);
    uint8_t message[KV_UI_MESSAGE_SIZE] = {};
    EXPECT_EQ(UiReqMessage(&context, message), UI_ERR_OFF);
    tagBlkUiParam* handle = reinterpret_cast<tagBlkUiParam*>(1);
    const uint8_t payload[KV_UI_PAYLOAD_SIZE] = {};
    EXPECT_EQ(UiReqOpenConfirm(&context, payload, &handle), 0u);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(UiReqUpdateWord(nullptr, 1), 0u);
    EXPECT_EQ(UiReqCloseConfirm(&handle), 0u);
    StepState state;
    uint32_t length = 4;
    EXPECT_EQ(UiReqWait(3, nullptr, Step, nullptr, &state, &length), 0u);
    EXPECT_EQ(state.calls, 3);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(UiReqWait(3, nullptr, nullptr, nullptr, nullptr, nullptr), UI_ERR_BAD_ARGUMENT);
    EXPECT_TRUE(UiClientClose());
    ASSERT_TRUE(UiClientInit(0, 0x1234, nullptr));
    EXPECT_TRUE(UiClientClose());
}

// The requests of the token side through the real program, which the client starts.
TEST(UiRequestsWithProgram, DialogsAnswerThroughTheProgram) {
    ProgramEnvironment environment;
    ASSERT_TRUE(environment.ok());
    static std::atomic<uint32_t> next{0};
    const uint32_t id = 0x7000000 + static_cast<uint32_t>(getpid()) * 4 + next++;
    ASSERT_TRUE(UiClientInit(0, id, nullptr));
    const std::string channel = uitest::MainChannel(id, environment.x().display());

    // The program's process, from its own answer.
    uitest::Desktop desktop(environment.x());
    auto findProgram = [&]() -> pid_t {
        std::string out;
        uitest::Run({"/usr/bin/pgrep", "-f", "--", channel}, {}, &out);
        return static_cast<pid_t>(std::atoi(out.c_str()));
    };

    // An asynchronous PIN request, typed.
    BlkUiContextTag context = Context(1);
    uint8_t pin[KV_UI_PIN_FIELD_SIZE] = {};
    auto verify =
        std::async(std::launch::async, [&] { return UiReqVerifyPin(&context, 1, 3, pin); });
    pid_t program = 0;
    kvtest::WaitUntil(
        "the program serving " + channel, 60000, [&] { return (program = findProgram()) > 0; }, 50);
    ASSERT_GT(program, 0);
    auto windows = desktop.Windows(program);
    ASSERT_EQ(windows.size(), 1u);
    desktop.Type(windows[0], "async123");
    desktop.Key(windows[0], "Return");
    ASSERT_TRUE(kvtest::WaitReady(verify, "the PIN dialog's answer", 60000));
    EXPECT_EQ(verify.get(), 0u);
    EXPECT_EQ(Text(pin), "async123");
    EXPECT_TRUE(desktop.WaitNoWindow(program));

    // A question answered Yes.
    context = Context(0);
    uint8_t message[KV_UI_MESSAGE_SIZE] = {};
    const uint32_t wrongPin = 0xE06163C3;
    std::memcpy(message, &wrongPin, 4);
    auto question = std::async(std::launch::async, [&] { return UiReqMessage(&context, message); });
    windows = desktop.Windows(program);
    ASSERT_EQ(windows.size(), 1u);
    desktop.Click(windows[0], 50 + 40, 69 + 14);
    ASSERT_TRUE(kvtest::WaitReady(question, "the question's answer", 60000));
    EXPECT_EQ(question.get(), UI_ANSWER_YES);

    // Confirm on the token: shown while the step routine polls, closed by the caller.
    context = Context(1);
    uint8_t payload[KV_UI_PAYLOAD_SIZE] = {};
    const uint32_t kind = 7;
    const uint32_t countdown = 20;
    std::memcpy(payload, &kind, 4);
    std::memcpy(payload + (UiOff::kConfirmCountdown - KV_UI_PAYLOAD_OFFSET), &countdown, 4);
    tagBlkUiParam* handle = nullptr;
    ASSERT_EQ(UiReqOpenConfirm(&context, payload, &handle), 0u);
    ASSERT_EQ(UiReqUpdatePayload(handle, payload), 0u);
    ASSERT_EQ(desktop.Windows(program).size(), 1u);
    StepState state;
    uint32_t length = 0;
    EXPECT_EQ(UiReqWait(3, handle, Step, nullptr, &state, &length), 0u);
    EXPECT_EQ(state.calls, 3);
    EXPECT_EQ(UiReqUpdate(handle), 0u);
    ASSERT_EQ(UiReqCloseConfirm(&handle), 0u);
    EXPECT_TRUE(desktop.WaitNoWindow(program));

    EXPECT_TRUE(UiClientClose());
    EXPECT_EQ(ProgramEnvironment::StopProgram(program), 0);
}

}  // namespace
