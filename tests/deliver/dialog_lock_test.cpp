// Nobody waits on a person typing: while one application's PIN-change dialog (C_SetPIN without
// PINs) is open on a desktop, another application signs on the same token and a third lists
// the slots; then the user, whose keyboard the dialog holds, types the PINs and the new PIN is
// the token's. Three real processes, the real dialog program under a window manager.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "DeliverChild.h"
#include "DeliverDesktop.h"
#include "P11Road.h"

namespace {

using KvDeliver::CChildLines;
using KvDeliver::CDeliverToken;

// Bounds of the steps: a signature or a slot listing takes about a second under the sanitizers,
// so what does not come within these waited on something.
constexpr int kStepMs = 30000;
constexpr int kToolSeconds = 60;
constexpr const char* kNewPin = "pin2kv77";

bool Line(CChildLines& child, const std::string& request, std::string* answer) {
    return child.WriteLine(request) && child.ReadLine(kStepMs, answer);
}

TEST(DialogLocks, NobodyWaitsWhileAPersonTypesThePins) {
    const KvDeliver::CDeliverDesktop screen;
    ASSERT_EQ(screen.Missing(), "");
    const CDeliverToken& token = screen.Token();
    CChildLines changer({KV_CLIENT_PATH, KV_MODULE_PATH, "hold"}, screen.Env());
    CChildLines signer({KV_CLIENT_PATH, KV_MODULE_PATH, "hold"}, token.ClientEnv());
    std::string answer;
    ASSERT_TRUE(Line(changer, "sign", &answer) && answer == "ok") << answer;
    ASSERT_TRUE(Line(signer, "sign", &answer) && answer == "ok") << answer;

    ASSERT_TRUE(changer.WriteLine("setpin"));
    const pid_t ui =
        KvDeliver::FindStartedProgram(KV_UI_PROGRAM_PATH, changer.Pid(), 0, kStepMs / 1000);
    ASSERT_NE(ui, 0) << "the library did not start the dialog program";
    uitest::Desktop desktop(screen.X());
    const std::vector<std::string> windows = desktop.Windows(ui);
    ASSERT_EQ(windows.size(), 1u) << "no PIN-change dialog";

    // The dialog is open and nobody has typed yet.
    EXPECT_TRUE(signer.WriteLine("sign") && signer.ReadLine(kStepMs, &answer))
        << "another application's signature waited on the open dialog";
    EXPECT_EQ(answer, "ok");
    std::string listing;
    EXPECT_EQ(KvDeliver::RunTool({"pkcs11-tool", "--module", KV_MODULE_PATH, "-L"},
                                 token.ClientEnv(), kToolSeconds, &listing),
              0)
        << "listing the slots waited on the open dialog: " << listing;

    EXPECT_TRUE(desktop.WaitFocused(windows[0])) << "the dialog does not have the keyboard";
    desktop.TypeToFocus(KvP11Road::kUserPin);
    desktop.KeyToFocus("Tab");
    desktop.TypeToFocus(kNewPin);
    desktop.KeyToFocus("Tab");
    desktop.TypeToFocus(kNewPin);
    desktop.KeyToFocus("Return");
    ASSERT_TRUE(changer.ReadLine(kStepMs, &answer)) << "C_SetPIN did not return";
    EXPECT_EQ(answer, "ok");

    std::string output;
    EXPECT_EQ(KvDeliver::RunTool({"pkcs11-tool", "--module", KV_MODULE_PATH, "--login", "--pin",
                                  kNewPin, "--list-objects", "--type", "privkey"},
                                 token.ClientEnv(), kToolSeconds, &output),
              0)
        << "the new PIN does not log in: " << output;

    EXPECT_TRUE(changer.WriteLine("quit"));
    EXPECT_TRUE(signer.WriteLine("quit"));
    EXPECT_EQ(changer.Wait(kToolSeconds), 0);
    EXPECT_EQ(signer.Wait(kToolSeconds), 0);
    kill(ui, SIGTERM);
}

}  // namespace
