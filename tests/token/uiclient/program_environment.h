#pragma once
// The displays of the client tests. The client names the UI program's channel after the
// process's display, so every test runs with one: a name that nothing opens (kFakeDisplay: the
// stand-in server and program need no X server) unless the test sets its own for its duration
// (uitest::ProcessDisplay), such as the display of the real UI program's X server
// (ProgramEnvironment).

#include <sys/types.h>

#include <string>

#include "ui_harness.h"

extern std::string g_testUiProgramPath;

constexpr char kFakeDisplay[] = ":kv-fake";

// The real UI program for the client tests: an X server of the test's own, whose display the
// process takes (and the program started by the client inherits), and the program as the
// client's program.
class ProgramEnvironment {
public:
    ProgramEnvironment();
    ~ProgramEnvironment();
    bool ok() const { return x_.ok(); }
    uitest::XServer& x() { return x_; }
    // Ends a program the client started (it is the test process's child) and reaps it:
    // its exit status, 128 + the signal that ended it, or -1.
    static int StopProgram(pid_t program);

private:
    uitest::XServer x_;
    uitest::ProcessDisplay display_;
};
