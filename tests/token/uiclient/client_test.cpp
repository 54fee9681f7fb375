// The UI client against a stand-in server process speaking the real protocol, against a
// stand-in program that records how it was started, and against the real UI program under an
// X server of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "KvTestWait.h"
#include "platform/channel/uiprotocol/KvUiDisplay.h"
#include "platform/channel/uiprotocol/KvUiRecord.h"
#include "program_environment.h"
#include "ui_harness.h"
#include "uiclient/CUIManagementClient.h"
#include "uiclient/CUIProxy.h"

namespace {

constexpr char kMissingProgram[] = "/nonexistent/KvVELTOExtUI";

std::string UniqueBase() {
    static std::atomic<int> next{0};
    return "UC" + std::to_string(getpid()) + "x" + std::to_string(next++);
}

std::unique_ptr<tagBlkUiParam> NewRecord(uint32_t code, uint32_t sessionId, uint32_t async = 0) {
    auto record = std::make_unique<tagBlkUiParam>();
    std::memset(record.get(), 0, sizeof *record);
    record->code = code;
    record->async = async;
    record->sessionId = sessionId;
    record->sessionId2 = sessionId;
    return record;
}

std::string Field(const tagBlkUiParam* record, uint32_t offset) {
    char text[KV_UI_PIN_TEXT_SIZE];
    UiGetPinField(record, offset, text);
    return text;
}

class UiClientTest : public testing::Test {
protected:
    void SetUp() override {
        g_testUiProgramPath = kMissingProgram;
        base_ = UniqueBase();
        client_ = std::make_unique<CUIManagementClient>();
        ASSERT_TRUE(client_->Init(base_.c_str(), nullptr));
    }
    void TearDown() override { client_.reset(); }

    // A client that starts the stand-in, which records what it was given.
    void UseStandIn() {
        g_testUiProgramPath = KV_UI_STANDIN;
        client_ = std::make_unique<CUIManagementClient>();
        ASSERT_TRUE(client_->Init(base_.c_str(), nullptr));
    }

    void StartServer(const char* mode) {
        ASSERT_TRUE(server_.Start({KV_FAKE_UI_SERVER, client_->ChannelName(), mode}, {}));
        ASSERT_TRUE(uitest::WaitServed(client_->ChannelName()));
    }

    std::string base_;
    uitest::Child server_;
    std::unique_ptr<CUIManagementClient> client_;
};

TEST_F(UiClientTest, EveryRequestCodesPayloadTravelsBothWays) {
    StartServer("answer");
    struct Case {
        uint32_t code;
        uint32_t outOffset;  // a PIN field the server fills, or 0
        const char* out;
    };
    const Case cases[] = {
        {UI_REQ_VERIFY_PIN, UiOff::kVerifyPin, "pin-1"},
        {UI_REQ_GET_PIN_CONFIRM, UiOff::kNewPin, "pin-1"},
        {UI_REQ_MESSAGE, 0, nullptr},
        {UI_REQ_CHANGE_PIN, UiOff::kChangeNewPin, "new-5"},
        {UI_REQ_FORCE_CHANGE_PIN, UiOff::kChangeOldPin, "old-5"},
        {UI_REQ_UNBLOCK_PIN, UiOff::kUnblockUserPin, "user-7"},
        {UI_REQ_CHANGE_LABEL, UiOff::kLabelPin, "pin-8"},
        {UI_REQ_REMOTE_UNBLOCK, UiOff::kRemotePin, "pin-C"},
        {UI_REQ_CONFIRM, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        auto record = NewRecord(c.code, 77);
        UiSetU32(record.get(), 312, 8);
        UiSetU32(record.get(), UiOff::kMsgValue, 41);
        UiSetU32(record.get(), 3412, 0xA5A5);  // the payload's last word
        ASSERT_TRUE(client_->Request(record.get()));
        EXPECT_EQ(record->encrypted, 0u);
        EXPECT_EQ(UiGetU32(record.get(), 312), 8u);
        EXPECT_EQ(UiGetU32(record.get(), 3412), 0xA5A5u);
        EXPECT_NE(record->keySeed[0] | record->keySeed[5] | record->keySeed[15], 0)
            << "the record got its seed";
        if (c.outOffset != 0) {
            EXPECT_EQ(Field(record.get(), c.outOffset), c.out);
        }
    }
    auto message = NewRecord(UI_REQ_MESSAGE, 77);
    UiSetU32(message.get(), UiOff::kMsgValue, 41);
    ASSERT_TRUE(client_->Request(message.get()));
    EXPECT_EQ(UiGetU32(message.get(), UiOff::kMsgAnswer), 42u);
    auto label = NewRecord(UI_REQ_CHANGE_LABEL, 77);
    ASSERT_TRUE(client_->Request(label.get()));
    char text[KV_UI_LABEL_TEXT_SIZE];
    EXPECT_EQ(UiGetLabelField(label.get(), UiOff::kLabelText, text), 7u);
    EXPECT_STREQ(text, "label-8");
    auto remote = NewRecord(UI_REQ_REMOTE_UNBLOCK, 77);
    ASSERT_TRUE(client_->Request(remote.get()));
    EXPECT_EQ(UiGetU32(remote.get(), UiOff::kRemoteDataLength), 20u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(remote.get())[UiOff::kRemoteData + 19], 0xC5);
}

TEST_F(UiClientTest, AsynchronousRecordIsPreparedSentPolledAndTerminated) {
    StartServer("answer");
    auto record = NewRecord(UI_REQ_VERIFY_PIN, 78, 1);
    ASSERT_TRUE(client_->PrepareSession(record.get()));
    EXPECT_EQ(record->status, UI_STATUS_PREPARED);
    ASSERT_TRUE(client_->GetStatus(record.get())) << "a prepared record is not sent";
    EXPECT_EQ(record->status, UI_STATUS_PREPARED);
    EXPECT_EQ(record->code, UI_REQ_VERIFY_PIN);

    ASSERT_TRUE(client_->RequestPrepared(record.get()));
    EXPECT_EQ(record->status, UI_STATUS_RUNNING);
    EXPECT_FALSE(client_->RequestPrepared(record.get())) << "only a prepared record starts";
    uint8_t seed[KV_UI_SEED_SIZE];
    std::memcpy(seed, record->keySeed, sizeof seed);

    ASSERT_TRUE(client_->GetStatus(record.get()));
    EXPECT_EQ(record->status, UI_STATUS_RUNNING);
    ASSERT_TRUE(client_->GetStatus(record.get()));
    EXPECT_EQ(record->status, UI_STATUS_OK);
    EXPECT_EQ(Field(record.get(), UiOff::kVerifyPin), "pin-1");
    EXPECT_EQ(std::memcmp(seed, record->keySeed, sizeof seed), 0) << "polls keep the seed";

    auto before = NewRecord(0, 0);
    std::memcpy(before.get(), record.get(), sizeof *before);
    ASSERT_TRUE(client_->Update(record.get()));
    EXPECT_EQ(std::memcmp(before.get(), record.get(), sizeof *before), 0)
        << "an update leaves the caller's record";

    ASSERT_TRUE(client_->Terminate(record.get()));
    EXPECT_FALSE(client_->GetStatus(record.get())) << "nothing to poll after termination";
}

TEST_F(UiClientTest, PollOfAnUnknownSession) {
    auto record = NewRecord(UI_REQ_VERIFY_PIN, 79, 1);
    record->status = UI_STATUS_RUNNING;
    EXPECT_FALSE(client_->GetStatus(record.get()));
    EXPECT_EQ(record->status, UI_STATUS_NO_SESSION);
    EXPECT_FALSE(client_->Terminate(record.get()));
}

TEST_F(UiClientTest, TwoThreadsGetTwoSessions) {
    StartServer("answer");
    std::string channels[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([this, i, &channels] {
            auto record = NewRecord(UI_REQ_VERIFY_PIN, 100 + i);
            if (client_->Request(record.get())) {
                channels[i] = record->tokenName;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_FALSE(channels[0].empty());
    EXPECT_FALSE(channels[1].empty());
    EXPECT_NE(channels[0], channels[1]);
    EXPECT_TRUE(client_->HasSession(100));
    EXPECT_TRUE(client_->HasSession(101));
}

TEST_F(UiClientTest, ServerGoneMidRequestFailsWithinAboutASecond) {
    StartServer("vanish");
    auto record = NewRecord(UI_REQ_VERIFY_PIN, 80);
    UiSetU32(record.get(), UiOff::kVerifyMin, 8);
    auto before = NewRecord(0, 0);
    std::memcpy(before.get(), record.get(), sizeof *before);
    const kvtest::CWait failing("the request's failure", 5000);
    EXPECT_FALSE(client_->Request(record.get()));
    EXPECT_TRUE(failing.Within());
    EXPECT_EQ(std::memcmp(before.get(), record.get(), sizeof *before), 0)
        << "a failed exchange leaves the record";
    EXPECT_EQ(server_.Wait(), 0);
}

TEST_F(UiClientTest, ReplyThatFailsItsAuthenticationIsRefused) {
    StartServer("forge");
    auto record = NewRecord(UI_REQ_VERIFY_PIN, 81);
    EXPECT_FALSE(client_->Request(record.get()));
    EXPECT_EQ(Field(record.get(), UiOff::kVerifyPin), "");
    EXPECT_EQ(record->status, UI_STATUS_NONE);
}

TEST(UiClientInit, NameLongerThan128Characters) {
    const std::string name(129, 'A');
    CUIManagementClient client;
    EXPECT_FALSE(client.Init(name.c_str(), nullptr));
    EXPECT_FALSE(client.Init(nullptr, nullptr));
    auto record = NewRecord(UI_REQ_VERIFY_PIN, 1);
    EXPECT_FALSE(client.Request(record.get()));
    EXPECT_FALSE(client.PrepareSession(record.get()));

    CUIProxy proxy;
    EXPECT_FALSE(proxy.Init(CUIProxy::kInterProcess, name.c_str(), nullptr));
    EXPECT_FALSE(proxy.Request(record.get()));
    EXPECT_FALSE(proxy.Terminate(record.get()));
    // Names the program cannot take whole (over 127 characters with the suffix and display).
    const size_t fits =
        KV_UI_MAIN_CHANNEL_MAX - std::strlen("_Korvanite@") - std::strlen(kFakeDisplay);
    EXPECT_TRUE(CUIManagementClient().Init(std::string(fits, 'A').c_str(), nullptr));
    EXPECT_FALSE(CUIManagementClient().Init(std::string(fits + 1, 'A').c_str(), nullptr));
}

// What the started stand-in was given: its arguments, and its open descriptors with what each
// refers to.
struct StartedProgram {
    std::vector<std::string> args;
    std::map<int, std::string> fds;
};

// Starts the stand-in through a request of the client, with the descriptors `setUp` prepares
// (in this process, for the duration of the start only).
StartedProgram StartStandIn(
    CUIManagementClient& client, const std::string& base, uint32_t id,
    const std::function<void()>& setUp = [] {}) {
    const std::string recordFile = std::string(KV_UI_TEST_LOG_DIR) + "/standin-" + base;
    setenv("KV_UI_STANDIN_RECORD", recordFile.c_str(), 1);
    const int saved[] = {dup(STDIN_FILENO), dup(STDOUT_FILENO), dup(STDERR_FILENO)};
    setUp();
    auto record = NewRecord(UI_REQ_VERIFY_PIN, id);
    const kvtest::CWait failing("the request's failure", 4000);
    const bool answered = client.Request(record.get());
    const bool inTime = failing.Within();
    for (int fd = 0; fd < 3; ++fd) {
        dup2(saved[fd], fd);
        close(saved[fd]);
    }
    unsetenv("KV_UI_STANDIN_RECORD");
    EXPECT_FALSE(answered);
    EXPECT_TRUE(inTime) << "a program that ends at once is not waited for";

    StartedProgram started;
    std::ifstream in(recordFile);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("arg ", 0) == 0) {
            started.args.push_back(line.substr(4));
        } else if (line.rfind("fd ", 0) == 0) {
            const size_t space = line.find(' ', 3);
            started.fds[std::atoi(line.c_str() + 3)] =
                space == std::string::npos ? std::string() : line.substr(space + 1);
        }
    }
    std::remove(recordFile.c_str());
    return started;
}

TEST_F(UiClientTest, StartedProgramGetsOnlyItsArgumentsAndNoInheritedDescriptors) {
    UseStandIn();
    // Descriptors that a careless start would hand on.
    const int file = open("/dev/null", O_RDONLY);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(file, 3);
    ASSERT_GE(sock, 3);
    const StartedProgram started = StartStandIn(*client_, base_, 82);
    close(file);
    close(sock);
    EXPECT_EQ(started.args,
              (std::vector<std::string>{"KvVELTOExtUI", client_->ChannelName(), "--sync"}));
    ASSERT_FALSE(started.fds.empty());
    EXPECT_LE(started.fds.rbegin()->first, 2) << "only 0-2 stay open";
}

// The program outlives the application: were it to keep the application's pipes, whoever reads
// the application's output (a shell pipeline, a test runner) would wait until the program ends.
TEST_F(UiClientTest, StartedProgramKeepsNoneOfTheApplicationsPipes) {
    UseStandIn();
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const StartedProgram piped = StartStandIn(*client_, base_, 84, [&] {
        dup2(pipeFds[0], STDIN_FILENO);
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
    });
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_EQ(piped.fds,
              (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));

    // A log file as stderr keeps the program's messages.
    const std::string log = std::string(KV_UI_TEST_LOG_DIR) + "/stderr-" + base_;
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(logFd, 0);
    const StartedProgram logged =
        StartStandIn(*client_, base_, 85, [&] { dup2(logFd, STDERR_FILENO); });
    close(logFd);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(log.c_str(), resolved), nullptr);
    EXPECT_EQ(logged.fds.count(2) != 0 ? logged.fds.at(2) : "", resolved);
    EXPECT_EQ(logged.fds.count(1) != 0 ? logged.fds.at(1) : "", "/dev/null");
    std::remove(log.c_str());
}

// A program that cannot start fails the request at once: a missing file, and a process that
// lost its display after the client was made (the program could only fail there, printing its
// complaint on the application's terminal), where nothing is started at all.
TEST_F(UiClientTest, ProgramThatCannotStartFailsAtOnce) {
    const std::string recordFile = std::string(KV_UI_TEST_LOG_DIR) + "/standin-" + base_;
    const struct {
        const char* what;
        bool standIn;
    } cases[] = {{"missing program", false}, {"no display", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.standIn) {
            UseStandIn();
        }
        uitest::ProcessDisplay display(c.standIn ? std::nullopt
                                                 : std::optional<std::string>(kFakeDisplay));
        std::remove(recordFile.c_str());
        setenv("KV_UI_STANDIN_RECORD", recordFile.c_str(), 1);
        auto record = NewRecord(UI_REQ_VERIFY_PIN, 83);
        const kvtest::CWait failing("the request's failure", 3000);
        EXPECT_FALSE(client_->Request(record.get()));
        EXPECT_FALSE(client_->PrepareSession(record.get()));
        EXPECT_EQ(record->status, UI_STATUS_FAILED);
        EXPECT_TRUE(failing.Within()) << "no retries for a program that cannot start";
        unsetenv("KV_UI_STANDIN_RECORD");
        EXPECT_FALSE(std::ifstream(recordFile).good()) << "the program was started";
    }
}

// The main channel is the display's: ":0.1" and ":0" are one display, a Wayland session counts
// when no X display is set, and no two displays share a name.
TEST(UiDisplay, ChannelNamesFollowTheDisplay) {
    unsetenv("WAYLAND_DISPLAY");
    struct Case {
        std::optional<std::string> x;
        std::optional<std::string> wayland;
        std::optional<std::string> tag;
    };
    const Case cases[] = {
        {":0", std::nullopt, ":0"},
        {":0.1", std::nullopt, ":0"},
        {"localhost:10.0", std::nullopt, "localhost:10"},
        {"/tmp/launch-x/org.x:0", std::nullopt, "%2Ftmp%2Flaunch-x%2Forg.x:0"},
        {":1", "wayland-0", ":1"},
        {std::nullopt, "wayland-0", "wayland=wayland-0"},
        {std::nullopt, "/run/user/5/w 1", "wayland=%2Frun%2Fuser%2F5%2Fw%201"},
        {"", "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x.value_or("-") + " " + c.wayland.value_or("-"));
        uitest::ProcessDisplay display(c.x);
        if (c.wayland) {
            setenv("WAYLAND_DISPLAY", c.wayland->c_str(), 1);
        } else {
            unsetenv("WAYLAND_DISPLAY");
        }
        EXPECT_EQ(UiDisplayTag(), c.tag);
        CUIManagementClient client;
        EXPECT_EQ(client.Init("1A2B", nullptr), c.tag.has_value());
        if (c.tag) {
            EXPECT_EQ(client.ChannelName(), "1A2B_Korvanite@" + *c.tag);
        }
    }
    unsetenv("WAYLAND_DISPLAY");
    // The program takes channel names of up to 127 characters.
    uitest::ProcessDisplay display(":" + std::string(120, '7'));
    EXPECT_FALSE(CUIManagementClient().Init("1A2B", nullptr));
}

// A PIN dialog of the client, answered on the display `x` where it must show: the program
// that showed it (0 when it showed nowhere there).
pid_t AnswerPinDialog(CUIManagementClient& client, uitest::XServer& x, uint32_t session,
                      const std::string& pin) {
    auto record = NewRecord(UI_REQ_VERIFY_PIN, session);
    UiSetU32(record.get(), UiOff::kVerifyMin, 8);
    UiSetU32(record.get(), UiOff::kVerifyMax, 20);
    auto answer = std::async(std::launch::async, [&] { return client.Request(record.get()); });
    kvtest::WaitUntil("the client's program started", 60000,
                      [&] { return client.ServerPid() != 0; });
    const pid_t program = static_cast<pid_t>(client.ServerPid());
    uitest::Desktop desktop(x);
    const auto windows = program > 0 ? desktop.Windows(program) : std::vector<std::string>();
    EXPECT_EQ(windows.size(), 1u);
    if (windows.size() != 1) {
        return 0;
    }
    desktop.Type(windows[0], pin);
    desktop.Key(windows[0], "Return");
    EXPECT_TRUE(kvtest::WaitReady(answer, "the dialog's answer", 60000));
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(record->status, UI_STATUS_OK);
    EXPECT_EQ(Field(record.get(), UiOff::kVerifyPin), pin);
    return program;
}

// The client starts the real program itself and a dialog answers through it.
TEST(UiClientWithProgram, StartsTheProgramAndGetsATypedPin) {
    ProgramEnvironment environment;
    ASSERT_TRUE(environment.ok());
    auto client = std::make_unique<CUIManagementClient>();
    ASSERT_TRUE(client->Init(UniqueBase().c_str(), nullptr));
    const pid_t program = AnswerPinDialog(*client, environment.x(), 90, "typed123");
    ASSERT_GT(program, 0);
    // Running now: no second program is started.
    EXPECT_TRUE(client->StartUiProcess());
    EXPECT_EQ(ProgramEnvironment::StopProgram(program), 0);
}

// Two sessions of one user on two displays: each process's dialog shows on its own display,
// through a program of that display, and a process without a display fails at once, although
// programs of the user serve both.
TEST(UiClientWithProgram, DialogsShowOnlyOnTheCallersDisplay) {
    ProgramEnvironment first;
    uitest::XServer second;
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    const std::string base = UniqueBase();
    CUIManagementClient onFirst;
    ASSERT_TRUE(onFirst.Init(base.c_str(), nullptr));
    const pid_t firstProgram = AnswerPinDialog(onFirst, first.x(), 92, "first123");
    ASSERT_GT(firstProgram, 0);
    {
        uitest::ProcessDisplay display(second.display());
        CUIManagementClient onSecond;
        ASSERT_TRUE(onSecond.Init(base.c_str(), nullptr));
        EXPECT_NE(onSecond.ChannelName(), onFirst.ChannelName());
        const pid_t secondProgram = AnswerPinDialog(onSecond, second, 93, "second12");
        EXPECT_GT(secondProgram, 0);
        EXPECT_NE(secondProgram, firstProgram);
        EXPECT_TRUE(uitest::Desktop(first.x()).WaitNoWindow(firstProgram))
            << "nothing showed on the first display";
        EXPECT_EQ(ProgramEnvironment::StopProgram(secondProgram), 0);
    }
    {
        uitest::ProcessDisplay display(std::nullopt);
        unsetenv("WAYLAND_DISPLAY");
        CUIManagementClient nowhere;
        EXPECT_FALSE(nowhere.Init(base.c_str(), nullptr));
        auto record = NewRecord(UI_REQ_VERIFY_PIN, 94);
        const kvtest::CWait failing("the request's failure", 1000);
        EXPECT_FALSE(nowhere.Request(record.get()));
        EXPECT_FALSE(nowhere.PrepareSession(record.get()));
        EXPECT_TRUE(failing.Within());
        EXPECT_TRUE(uitest::Desktop(first.x()).WaitNoWindow(firstProgram));
    }
    EXPECT_EQ(ProgramEnvironment::StopProgram(firstProgram), 0);
}

TEST(UiClientWithProgram, ProgramWithoutDisplayFailsTheRequestAtOnce) {
    ProgramEnvironment environment;
    uitest::ProcessDisplay display(":9999");
    auto client = std::make_unique<CUIManagementClient>();
    ASSERT_TRUE(client->Init(UniqueBase().c_str(), nullptr));
    auto record = NewRecord(UI_REQ_VERIFY_PIN, 91);
    const kvtest::CWait failing("the request's failure", 4000);
    EXPECT_FALSE(client->Request(record.get()));
    EXPECT_TRUE(failing.Within()) << "the retry schedule is not run for a program that ended";
}

}  // namespace
