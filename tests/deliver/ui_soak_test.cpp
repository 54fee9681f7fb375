// The UI program killed while it shows a dialog for the token library: the request fails
// cleanly, and the next request starts the program again. The library starts the program
// itself, as a child of the application, from beside the library; the dialog is a PIN change
// asked by C_SetPIN without PINs.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "DeliverChild.h"
#include "DeliverToken.h"
#include "ui_harness.h"

namespace {

using KvDeliver::CChildLines;
using KvDeliver::CDeliverToken;

constexpr int kDialogSeconds = 60;

// The UI program started by `parent`, other than `not`; 0 when none came within the time.
pid_t FindUiProgram(pid_t parent, pid_t not_) {
    char program[PATH_MAX] = {};
    if (realpath(KV_UI_PROGRAM_PATH, program) == nullptr)
        return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDialogSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        DIR* proc = opendir("/proc");
        for (dirent* entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0 || pid == not_)
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const size_t close = text.rfind(')');
            if (close == std::string::npos || std::atoi(text.c_str() + close + 4) != parent)
                continue;
            char exe[PATH_MAX] = {};
            const std::string link = "/proc/" + std::to_string(pid) + "/exe";
            const ssize_t n = readlink(link.c_str(), exe, sizeof(exe) - 1);
            if (n > 0 && std::string(exe, static_cast<size_t>(n)) == program) {
                closedir(proc);
                return pid;
            }
        }
        if (proc != nullptr)
            closedir(proc);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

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
        const pid_t ui = FindUiProgram(holder.Pid(), previous);
        ASSERT_NE(ui, 0) << "the library did not start the UI program";
        uitest::Desktop desktop(x);
        EXPECT_FALSE(desktop.Windows(ui).empty()) << "no dialog";
        kill(ui, SIGKILL);
        ASSERT_TRUE(holder.ReadLine(kDialogSeconds * 1000, &line)) << "the request hangs";
        // "A dialog could not be shown" (0xE060300A), as a vendor code.
        EXPECT_EQ(line, "rv 8000300a");
        previous = ui;
    }
    EXPECT_TRUE(holder.WriteLine("quit"));
    EXPECT_EQ(holder.Wait(60), 0);
}

}  // namespace
