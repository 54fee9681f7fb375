// Applications end cleanly whatever the token did before: the client kit of either build, a
// PKCS#11 client and an SKF client (keeping the library to the end, or unloading it), each a
// program of its own with the dialog program of its
// desktop already running (as it is on a desktop, where the library then holds a channel to
// it), end with status 0 and all of their buffered output after a call that the token's unplug
// cut short, after a failed call, after the dialog program went away, and with a thread still
// inside the library.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "DeliverChild.h"
#include "DeliverToken.h"
#include "KvTestWait.h"
#include "ui_harness.h"

namespace {

using KvDeliver::CChildLines;
using KvDeliver::CDeliverToken;

constexpr int kStepMs = 60000;
constexpr int kEndSeconds = 60;
// Long enough that the test acts while the request waits on the token.
constexpr const char* kSlowToken = "delay 3000 count=0";

struct Client {
    const char* name;
    std::vector<std::string> argv;
};

const Client kClients[] = {
    {"kit", {KV_UNLOAD_CLIENT, "kit", KV_KIT_LIBDRAV, KV_MODULE_PATH}},
    {"kit2", {KV_UNLOAD_CLIENT, "kit", KV_KIT2_LIBDRAV, KV_MODULE_PATH}},
    {"pkcs11", {KV_UNLOAD_CLIENT, "p11", KV_MODULE_PATH}},
    {"skf", {KV_UNLOAD_CLIENT, "skf", KV_MODULE_PATH}},
    {"skf unloading", {KV_UNLOAD_CLIENT, "skf", KV_MODULE_PATH, "unload"}},
};

enum class Before { kCall, kUnplugInsideCall, kFailedCall, kProgramGone, kThreadInside };

class UnloadTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x_.ok()) << "Xvfb did not start";
        ASSERT_TRUE(token_.Ready());
        env_ = token_.ClientEnv();
        env_.push_back(x_.env());
    }
    void TearDown() override { StopProgram(); }

    bool Ctl(const std::string& line, std::string* reply = nullptr) {
        return token_.Daemon().Ctl(line, reply);
    }

    // Commands the card has received so far.
    long Commands() {
        std::string reply;
        Ctl(std::string("stats ") + KvDeliver::kPort, &reply);
        const size_t at = reply.find("commands=");
        return at == std::string::npos ? -1 : std::stol(reply.substr(at + 9));
    }

    // Sends the application's request to a token that answers slowly, and waits until the card
    // has received a command of it: the request is inside the library then.
    void SlowRequest(CChildLines& app, const std::string& request) {
        ASSERT_TRUE(Ctl(std::string("fault ") + KvDeliver::kPort + " " + kSlowToken));
        const long seen = Commands();
        ASSERT_TRUE(app.WriteLine(request));
        ASSERT_TRUE(kvtest::WaitUntil("the request's command at the token", kStepMs, [&] {
            return Commands() > seen;
        })) << "the request never reached the token";
    }

    // The dialog program of the desktop, started by a first application as on a desktop.
    void EnsureProgram() {
        if (program_ != 0 && kill(program_, 0) == 0) {
            return;
        }
        CChildLines first(kClients[2].argv, env_);
        std::string line;
        ASSERT_TRUE(first.ReadLine(kStepMs, &line) && line == "loaded") << line;
        program_ =
            KvDeliver::FindStartedProgram(KV_UI_PROGRAM_PATH, first.Pid(), 0, kStepMs / 1000);
        ASSERT_NE(program_, 0) << "the library did not start the dialog program";
        first.WriteLine("end");
        while (first.ReadLine(kStepMs, &line)) {
        }
        EXPECT_EQ(first.Wait(kEndSeconds), 0);
    }

    void StopProgram() {
        if (program_ != 0) {
            kill(program_, SIGKILL);
            kvtest::WaitGone(program_, "the dialog program's end", kStepMs);
            program_ = 0;
        }
    }

    // One application run: loaded with the program running, `before` happens, then it ends.
    void Run(const Client& client, Before before) {
        ASSERT_TRUE(Ctl(std::string("fault ") + KvDeliver::kPort + " clear"));
        if (unplugged_) {
            ASSERT_TRUE(Ctl(std::string("plug ") + KvDeliver::kPort));
            unplugged_ = false;
        }
        ASSERT_NO_FATAL_FAILURE(EnsureProgram());
        CChildLines app(client.argv, env_);
        std::string line;
        ASSERT_TRUE(app.ReadLine(kStepMs, &line) && line == "loaded") << line;
        const std::string port = KvDeliver::kPort;
        switch (before) {
            case Before::kCall:
                ASSERT_TRUE(app.WriteLine("call") && app.ReadLine(kStepMs, &line));
                EXPECT_EQ(line, "result 0");
                break;
            case Before::kUnplugInsideCall:
                ASSERT_NO_FATAL_FAILURE(SlowRequest(app, "call"));
                ASSERT_TRUE(unplugged_ = Ctl("unplug " + port));
                ASSERT_TRUE(app.ReadLine(kStepMs, &line));
                EXPECT_NE(line, "result 0");
                break;
            case Before::kFailedCall:
                ASSERT_TRUE(unplugged_ = Ctl("unplug " + port));
                ASSERT_TRUE(app.WriteLine("call") && app.ReadLine(kStepMs, &line));
                EXPECT_NE(line, "result 0");
                break;
            case Before::kProgramGone:
                StopProgram();
                ASSERT_TRUE(app.WriteLine("call") && app.ReadLine(kStepMs, &line));
                EXPECT_EQ(line, "result 0");
                break;
            case Before::kThreadInside:
                ASSERT_NO_FATAL_FAILURE(SlowRequest(app, "thread"));
                ASSERT_TRUE(app.ReadLine(kStepMs, &line));
                EXPECT_EQ(line, "started");
                break;
        }
        ASSERT_TRUE(app.WriteLine("end"));
        std::vector<std::string> output;
        while (app.ReadLine(kStepMs, &line)) {
            output.push_back(line);
        }
        EXPECT_EQ(app.Wait(kEndSeconds), 0);
        ASSERT_EQ(output.size(), 1001u) << "the buffered output was lost";
        EXPECT_EQ(output[999], "last words 999");
        EXPECT_EQ(output[1000], "end of output");
    }

    void RunEveryClient(Before before) {
        for (const Client& client : kClients) {
            SCOPED_TRACE(client.name);
            Run(client, before);
        }
    }

    uitest::XServer x_;
    CDeliverToken token_{"rsa"};
    std::vector<std::string> env_;
    pid_t program_ = 0;
    bool unplugged_ = false;
};

TEST_F(UnloadTest, EndsAfterAPlainCall) {
    RunEveryClient(Before::kCall);
}

TEST_F(UnloadTest, EndsAfterTheTokenWasPulledDuringACall) {
    RunEveryClient(Before::kUnplugInsideCall);
}

TEST_F(UnloadTest, EndsAfterAFailedCall) {
    RunEveryClient(Before::kFailedCall);
}

TEST_F(UnloadTest, EndsAfterTheDialogProgramWentAway) {
    RunEveryClient(Before::kProgramGone);
}

TEST_F(UnloadTest, EndsWithAThreadStillInsideTheLibrary) {
    RunEveryClient(Before::kThreadInside);
}

}  // namespace
