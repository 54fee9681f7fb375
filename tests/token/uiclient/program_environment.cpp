#include "program_environment.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

#include "KvTestWait.h"

namespace {

class FakeDisplayEnvironment : public testing::Environment {
public:
    void SetUp() override { setenv("DISPLAY", kFakeDisplay, 1); }
};
const testing::Environment* const g_fakeDisplay =
    testing::AddGlobalTestEnvironment(new FakeDisplayEnvironment);

}  // namespace

ProgramEnvironment::ProgramEnvironment() : display_(x_.display()) {
    // GTK's own leaks at the program's exit are not ours.
    const std::string leaks = std::string("suppressions=") + KV_UI_TEST_SOURCE_DIR +
                              "/gtk-leaks.supp:print_suppressions=0";
    setenv("LSAN_OPTIONS", leaks.c_str(), 1);
    g_testUiProgramPath = uitest::ProgramPath();
}

ProgramEnvironment::~ProgramEnvironment() {
    unsetenv("LSAN_OPTIONS");
}

int ProgramEnvironment::StopProgram(pid_t program) {
    if (program <= 0) {
        return -1;
    }
    kill(program, SIGTERM);
    return kvtest::WaitChild(program, 60000, "the UI program's end after SIGTERM");
}
