// Fingerprint flows with the UI on: the real UI program on an X server of the test's own shows
// the confirm dialog while the driver polls the virtual sensor. The user closing the dialog
// reaches the device as a cancel; the countdown hook's updates reach the running dialog, which
// hands them back in its status answers.
//
// The countdown hook (KvTokenHooks slot 10) is wrapped at link time (--wrap) so that the test
// sees each call and the record it gets: the flow's record as the program last answered it.

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/channel/uiprotocol/KvUiProtocol.h"
#include "OpsFixture.h"
#include "driver/ops/finger/KvTokFinger.h"
#include "driver/ops/pin/KvTokPin.h"
#include "KvTestWait.h"
#include "ui_harness.h"
#include "uiclient/UiRequests.h"

namespace {

// One call of the countdown hook and the words of the record it was handed.
struct CountdownCall {
    uint32_t value;
    uint32_t code;
    uint32_t kind;      // payload word 0
    uint32_t deadline;  // as the dialog has it
    uint32_t shown;     // the value the dialog shows
    uint32_t attempt;   // payload word 20
    uint32_t timeout;
    uint64_t now;  // seconds, when the hook ran
};

std::mutex g_callsMutex;
std::vector<CountdownCall> g_calls;

uint32_t Word(const tagBlkUiParam* record, uint32_t offset) {
    uint32_t v = 0;
    memcpy(&v, reinterpret_cast<const uint8_t*>(record) + offset, sizeof(v));
    return v;
}

}  // namespace

// The link maps the hook table's reference to the countdown filler onto the wrapper, and the
// wrapper's "real" name onto the filler (C++ names, hence the mangled symbols).
extern "C" uint32_t __real__Z15KvEdUiCountdownjjP13tagBlkUiParam(uint32_t device, uint32_t value,
                                                                 tagBlkUiParam* record);

extern "C" uint32_t __wrap__Z15KvEdUiCountdownjjP13tagBlkUiParam(uint32_t device, uint32_t value,
                                                                 tagBlkUiParam* record) {
    if (record != nullptr) {
        const CountdownCall call{value,
                                 record->code,
                                 Word(record, UiOff::kConfirmKind),
                                 Word(record, UiOff::kConfirmDeadline),
                                 Word(record, UiOff::kConfirmValue),
                                 Word(record, KV_UI_PAYLOAD_OFFSET + 20),
                                 Word(record, UiOff::kConfirmCountdown),
                                 static_cast<uint64_t>(time(nullptr))};
        std::lock_guard<std::mutex> guard(g_callsMutex);
        g_calls.push_back(call);
    }
    return __real__Z15KvEdUiCountdownjjP13tagBlkUiParam(device, value, record);
}

namespace KvOpsTest {
namespace {

constexpr uint32_t kTimeoutSeconds = 60;

// Touches the sensor once an operation waits for it (bounded).
std::thread Touch(KvSim::CKvSimDaemonProcess* daemon, std::vector<std::string> touches) {
    return std::thread([daemon, touches] {
        for (const std::string& touch : touches) {
            daemon->CtlOnceTaken("finger 1-2 " + touch);
        }
    });
}

class COpsFingerUiTest : public COpsProfileTest {
protected:
    std::string PlugOptions() const override { return "fingerprint=1 fingermiss=answer"; }
    void SetUp() override {
        // The common library the channels need is up from here to the tear-down.
        COpsProfileTest::SetUp();
        ASSERT_TRUE(x_.ok());
        static uint32_t next = 0;
        const uint32_t id = static_cast<uint32_t>(getpid()) * 16 + next++;
        // The client shows its dialogs on this process's display: the X server's.
        display_ = std::make_unique<uitest::ProcessDisplay>(x_.display());
        program_ = std::make_unique<uitest::UiProgram>(x_, uitest::MainChannel(id, x_.display()));
        ASSERT_TRUE(program_->ok());
        ASSERT_TRUE(UiClientInit(0, id, nullptr));
        // Asynchronous dialogs the user may close, with a time-out the dialog counts down.
        profile_->uiAsync = 1;
        profile_->fpEnrolUi = {kTimeoutSeconds, 1};
        profile_->fpVerifyUi = {kTimeoutSeconds, 1};
        ASSERT_EQ(CreateApp("FPUI", &session_), 0u);
        ASSERT_EQ(VerifyUser(session_, kUserPin), 0u);
        std::lock_guard<std::mutex> guard(g_callsMutex);
        g_calls.clear();
    }
    void TearDown() override {
        // The client's channels go while the common library that holds them is still up.
        UiClientClose();
        if (program_ != nullptr) {
            program_->Stop();
        }
        COpsProfileTest::TearDown();
    }
    uint32_t Enrol(uint32_t index) {
        std::thread toucher = Touch(&daemon_, {"ok", "ok", "ok"});
        const uint32_t rc = Call<decltype(KvTokFpRegister)>(KV_TOK_FN_FP_REGISTER, slot_, session_,
                                                            KV_PIN_USER_FP, index, 0u, "ui");
        toucher.join();
        return rc;
    }
    uint32_t Verify(uint32_t attempts) {
        uint32_t none = 0;
        return Call<decltype(KvTokFpVerify)>(KV_TOK_FN_FP_VERIFY, slot_, session_, KV_PIN_USER_FP,
                                             attempts, nullptr, &none);
    }
    std::vector<CountdownCall> Calls() {
        std::lock_guard<std::mutex> guard(g_callsMutex);
        std::vector<CountdownCall> calls = g_calls;
        g_calls.clear();
        return calls;
    }

    uitest::XServer x_;
    std::unique_ptr<uitest::ProcessDisplay> display_;
    std::unique_ptr<uitest::UiProgram> program_;
    uint32_t session_ = 0;
};

// The deadline the flow writes: (seconds + time-out) x 1000 kept in 32 bits, give or take the
// steps between the two calls.
bool NearDeadline(uint32_t deadline, uint64_t now) {
    const uint32_t expected = static_cast<uint32_t>((now + kTimeoutSeconds) * 1000);
    const uint32_t distance = deadline > expected ? deadline - expected : expected - deadline;
    return distance <= static_cast<uint32_t>(kvtest::ScaledMs(10000));
}

TEST_F(COpsFingerUiTest, CountdownUpdatesReachTheRunningDialog) {
    ASSERT_EQ(Enrol(1), 0u);
    const std::vector<CountdownCall> calls = Calls();
    // Enrolment reports 90E1 and 90E2 on its way to 9000.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].value, 0xE1u);
    EXPECT_EQ(calls[1].value, 0xE2u);
    for (const CountdownCall& c : calls) {
        EXPECT_EQ(c.kind, 15u) << "the enrolment's confirm dialog";
        EXPECT_EQ(c.timeout, kTimeoutSeconds);
    }
    // Between the two, the dialog took the first update: its status answer carries the update
    // with the progress and a deadline restarted from the time-out.
    EXPECT_EQ(calls[1].code, uint32_t{UI_REQ_UPDATE});
    EXPECT_EQ(calls[1].shown, 0xE1u);
    EXPECT_TRUE(NearDeadline(calls[1].deadline, calls[0].now)) << calls[1].deadline;

    // A wrong finger is shown on each attempt's own dialog before the next one opens.
    std::thread toucher = Touch(&daemon_, {"fail", "fail"});
    EXPECT_EQ(Verify(2), KV_FP_WRONG_FINGER);
    toucher.join();
    const std::vector<CountdownCall> misses = Calls();
    ASSERT_EQ(misses.size(), 2u);
    for (uint32_t i = 0; i < misses.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(misses[i].value, KV_FP_WRONG_FINGER);
        EXPECT_EQ(misses[i].kind, 16u) << "the verification's confirm dialog";
        EXPECT_EQ(misses[i].attempt, i);
    }
}

// What the user of a token with a sensor sees, with the edition's own settings: each flow shows
// its confirm dialog while the driver waits for the finger, and takes it down when the finger
// answered. The pictures are the README's (KV_UI_SCREENSHOT_DIR).
TEST_F(COpsFingerUiTest, EnrolmentAndVerificationShowTheirPrompts) {
    profile_->fpEnrolUi = saved_.fpEnrolUi;
    profile_->fpVerifyUi = saved_.fpVerifyUi;
    uitest::Desktop desktop(x_);
    const struct {
        const char* shot;
        std::vector<std::string> touches;
        std::function<uint32_t()> run;
    } flows[] = {
        {"confirm-finger-enrol",
         {"ok", "ok", "ok"},
         [this] {
             return Call<decltype(KvTokFpRegister)>(KV_TOK_FN_FP_REGISTER, slot_, session_,
                                                    KV_PIN_USER_FP, 0u, 0u, "thumb");
         }},
        {"confirm-finger-verify", {"ok"}, [this] { return Verify(1); }},
    };
    for (const auto& flow : flows) {
        SCOPED_TRACE(flow.shot);
        auto verdict = std::async(std::launch::async, flow.run);
        const std::vector<std::string> windows = desktop.Windows(program_->pid());
        ASSERT_EQ(windows.size(), 1u) << "no confirm dialog while the token waits for a finger";
        EXPECT_EQ(desktop.Title(windows[0]), "提示信息");
        desktop.Screenshot(flow.shot);
        std::thread toucher = Touch(&daemon_, flow.touches);
        ASSERT_TRUE(kvtest::WaitReady(verdict, "the flow's end after its touches", 60000));
        toucher.join();
        EXPECT_EQ(verdict.get(), 0u);
        EXPECT_TRUE(desktop.WaitNoWindow(program_->pid()));
    }
}

TEST_F(COpsFingerUiTest, ClosingTheDialogCancelsTheDeviceOperation) {
    ASSERT_EQ(Enrol(0), 0u);
    Ctl("log 1-2 clear");
    auto verdict = std::async(std::launch::async, [this] { return Verify(3); });
    uitest::Desktop desktop(x_);
    const std::vector<std::string> windows = desktop.Windows(program_->pid());
    ASSERT_EQ(windows.size(), 1u) << "the confirm dialog";
    desktop.Close(windows[0]);
    ASSERT_TRUE(kvtest::WaitReady(verdict, "the verification's end", 60000));
    EXPECT_EQ(verdict.get(), KV_ERR_TOK_CANCELLED);
    EXPECT_TRUE(desktop.WaitNoWindow(program_->pid()));

    // The cancel reached the device, which no longer waits for a finger.
    std::string log = Ctl("log 1-2");
    for (char& c : log) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_NE(log.find("8057050000"), std::string::npos) << log;
    std::string reply;
    EXPECT_FALSE(daemon_.Ctl("finger 1-2 ok", &reply));
    // The next verification runs as usual.
    std::thread toucher = Touch(&daemon_, {"ok"});
    EXPECT_EQ(Verify(1), 0u);
    toucher.join();
}

}  // namespace
}  // namespace KvOpsTest
