// The UI program killed while it shows a dialog for the token library: the request fails
// cleanly, and the next request starts the program again. The library starts the program
// itself, as a child of the application, from beside the library; the dialog is a PIN change
// asked by C_SetPIN without PINs.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "DeliverChild.h"
#include "DeliverToken.h"
#include "ui_harness.h"

namespace {

using KvDeliver::CChildLines;
using KvDeliver::CDeliverToken;

constexpr int kDialogSeconds = 60;

TEST(SoakDialogs, KilledUiProgramFailsTheRequestAndIsStartedAgain) {
    uitest::XServer x;
    if (!x.ok())
        GTEST_SKIP() << "no X server (Xvfb) here";
    CDeliverToken token("rsa");
    ASSERT_TRUE(token.Ready());
    std::vector<std::string> env = token.ClientEnv();
    env.push_back(x.env());
    CChildLines holder({KV_CLIENT_PATH, KV_MODULE_PATH, "hold"}, env);
    std::string line;
    ASSERT_TRUE(holder.WriteLine("sign") && holder.ReadLine(60000, &line));
    ASSERT_EQ(line, "ok");

    pid_t previous = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(holder.WriteLine("setpin"));
        const pid_t ui = KvDeliver::FindStartedProgram(KV_UI_PROGRAM_PATH, holder.Pid(), previous,
                                                       kDialogSeconds);
        ASSERT_NE(ui, 0) << "the library did not start the UI program";
        uitest::Desktop desktop(x);
        EXPECT_FALSE(desktop.Windows(ui).empty()) << "no dialog";
        kill(ui, SIGKILL);
        ASSERT_TRUE(holder.ReadLine(kDialogSeconds * 1000, &line)) << "the request hangs";
        // "A dialog could not be shown": no code of the library's own reaches the application.
        EXPECT_EQ(line, "rv 6") << "CKR_FUNCTION_FAILED";
        previous = ui;
    }
    EXPECT_TRUE(holder.WriteLine("quit"));
    EXPECT_EQ(holder.Wait(60), 0);
}

}  // namespace
