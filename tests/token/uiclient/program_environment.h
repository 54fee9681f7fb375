#pragma once
// The real UI program for the client tests: an X server of the test's own, whose display the
// program started by the client inherits, and the program as the client's program.

#include <string>

#include "ui_harness.h"

extern std::string g_testUiProgramPath;

class ProgramEnvironment {
public:
    ProgramEnvironment();
    ~ProgramEnvironment();
    bool ok() const { return x_.ok(); }
    uitest::XServer& x() { return x_; }
    // Ends a program the client started (it is the test process's child) and reaps it:
    // its exit status, or -1.
    static int StopProgram(pid_t program);

private:
    uitest::XServer x_;
};
