#pragma once
// Programs run by the deliverable's tests as a user runs them: a tool run to its end with its
// output collected, and a helper spoken to line by line over pipes. Every wait is bounded (the
// bounds times the tests' time scale, KvTestWait.h): a child that hangs fails the test and is
// killed.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "KvTestWait.h"

namespace KvDeliver {

// Runs argv[0] (searched on PATH) with `env` entries ("NAME=value") added to this process's
// environment and nothing on its stdin; stdout and stderr go to *output. The exit code, 128 +
// the signal that ended it, or -1 when the program did not end within timeoutSec (it is
// killed).
int RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int timeoutSec, std::string* output);

// The process of `program` (a path) that `parent` started, other than `not_`; 0 when none came
// within timeoutSec.
pid_t FindStartedProgram(const std::string& program, pid_t parent, pid_t not_, int timeoutSec);

// A helper process with its stdin and stdout on pipes (stderr stays the test's). `prepare`, when
// given, runs in the child before the program starts (another user, places of its own); the
// child ends with 126 when it answers false.
class CChildLines {
public:
    CChildLines(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::function<bool()>& prepare = nullptr);
    ~CChildLines();
    CChildLines(const CChildLines&) = delete;
    CChildLines& operator=(const CChildLines&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    bool WriteLine(const std::string& line);
    // The next line without its newline; false when none came within timeoutMs or the pipe
    // closed.
    bool ReadLine(int timeoutMs, std::string* line);
    void Kill(int signal);
    // The exit code as RunTool gives it; the pipes are closed first.
    int Wait(int timeoutSec);

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    kvtest::CLineReader lines_{-1};
};

}  // namespace KvDeliver
