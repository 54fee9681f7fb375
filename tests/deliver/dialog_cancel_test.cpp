// A user who cancels the PIN dialog that an application opened through the SKF face: the
// application learns that the user cancelled (0x0A100011, the library's own code beside GM/T
// 0016's), not that something failed; the same dialog answered with the PIN logs in. Real
// processes, the real dialog program under a window manager.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "DeliverChild.h"
#include "DeliverDesktop.h"
#include "P11Road.h"

namespace {

using KvDeliver::CChildLines;

constexpr int kCancelStepMs = 30000;

TEST(DialogCancel, TheSkfPinDialogCancelledSaysSo) {
    const KvDeliver::CDeliverDesktop screen;
    ASSERT_EQ(screen.Missing(), "");
    uitest::Desktop desktop(screen.X());
    pid_t ui = 0;
    const struct {
        const char* user;
        bool typesThePin;
        const char* answer;
    } cases[] = {{"closes the dialog", false, "rv a100011"}, {"types the PIN", true, "rv 0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        CChildLines asker({KV_CLIENT_PATH, KV_MODULE_PATH, "skf"}, screen.Env());
        ASSERT_TRUE(asker.Started() && asker.WriteLine("uiverify"));
        // The first asker starts the dialog program, which then serves the next one.
        if (ui == 0)
            ui = KvDeliver::FindStartedProgram(KV_UI_PROGRAM_PATH, asker.Pid(), 0,
                                               kCancelStepMs / 1000);
        ASSERT_NE(ui, 0) << "the library did not start the dialog program";
        const std::vector<std::string> windows = desktop.Windows(ui);
        ASSERT_EQ(windows.size(), 1u) << "no PIN dialog";
        if (c.typesThePin) {
            desktop.Type(windows[0], KvP11Road::kUserPin);
            desktop.Key(windows[0], "Return");
        } else {
            desktop.Close(windows[0]);
        }
        std::string answer;
        ASSERT_TRUE(asker.ReadLine(kCancelStepMs, &answer)) << "SKF_EX_UiVerifyPin did not return";
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(asker.WriteLine("quit"));
        EXPECT_EQ(asker.Wait(kCancelStepMs / 1000), 0);
    }
    kill(ui, SIGTERM);
}

}  // namespace
