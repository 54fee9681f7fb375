#include "DeliverChild.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "KvTestWait.h"

namespace KvDeliver {

namespace {

// Forks and execs argv with stdin from `in` and stdout from `out` (-1: inherited); stderr
// follows stdout when `mergeErr`. The child dies with the test; `prepare` runs in it first.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in,
            int out, bool mergeErr, const std::vector<int>& closeInChild,
            const std::function<bool()>& prepare = nullptr) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (in >= 0)
        dup2(in, STDIN_FILENO);
    if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        if (mergeErr)
            dup2(out, STDERR_FILENO);
    }
    for (int fd : closeInChild) close(fd);
    if (prepare && !prepare())
        _exit(126);
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // again: a change of user clears it
    execvp(args[0], args.data());
    _exit(127);
}

// A process's stat line, or "" once it has gone: any process may end while /proc is walked, and
// reading a stat file opened before it ended fails (ESRCH).
std::string StatLine(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char line[1024];
    const ssize_t n = read(fd, line, sizeof(line));
    close(fd);
    return n > 0 ? std::string(line, static_cast<size_t>(n)) : std::string();
}

// The child of `parent` running `resolved` other than `not_`, or 0.
pid_t StartedProgram(const char* resolved, pid_t parent, pid_t not_) {
    DIR* proc = opendir("/proc");
    for (dirent* entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || pid == not_)
            continue;
        const std::string text = StatLine(pid);
        const size_t close = text.rfind(')');
        if (close == std::string::npos || std::atoi(text.c_str() + close + 4) != parent)
            continue;
        char exe[PATH_MAX] = {};
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        const ssize_t n = readlink(link.c_str(), exe, sizeof(exe) - 1);
        if (n > 0 && std::string(exe, static_cast<size_t>(n)) == resolved) {
            closedir(proc);
            return pid;
        }
    }
    if (proc != nullptr)
        closedir(proc);
    return 0;
}

}  // namespace

pid_t FindStartedProgram(const std::string& program, pid_t parent, pid_t not_, int timeoutSec) {
    char resolved[PATH_MAX] = {};
    if (realpath(program.c_str(), resolved) == nullptr)
        return 0;
    pid_t found = 0;
    kvtest::WaitUntil(
        program + " started by process " + std::to_string(parent), timeoutSec * 1000,
        [&] { return (found = StartedProgram(resolved, parent, not_)) != 0; }, 50);
    return found;
}

int RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int timeoutSec, std::string* output) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    // A tool run to its end reads nothing: one that would ask (certtool waits on its input
    // after signing) gets the end of its input at once.
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = Spawn(argv, env, nothing, fds[1], true, {fds[0], fds[1]});
    if (nothing >= 0)
        close(nothing);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    const int code =
        kvtest::CollectChild(pid, fds[0], argv[0] + " to end", timeoutSec * 1000, output);
    close(fds[0]);
    return code;
}

CChildLines::CChildLines(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::function<bool()>& prepare) {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0)
        return;
    if (pipe(fromChild) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    pid_ = Spawn(argv, env, toChild[0], fromChild[1], false,
                 {toChild[0], toChild[1], fromChild[0], fromChild[1]}, prepare);
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    lines_ = kvtest::CLineReader(out_);
}

CChildLines::~CChildLines() {
    if (pid_ > 0) {
        Kill(SIGKILL);
        Wait(10);
    }
}

bool CChildLines::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    return in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool CChildLines::ReadLine(int timeoutMs, std::string* line) {
    return lines_.ReadLine(line,
                           kvtest::CWait("a line from process " + std::to_string(pid_), timeoutMs));
}

void CChildLines::Kill(int signal) {
    if (pid_ > 0)
        kill(pid_, signal);
}

int CChildLines::Wait(int timeoutSec) {
    for (int* fd : {&in_, &out_}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    lines_ = kvtest::CLineReader(-1);
    const int code = pid_ > 0 ? kvtest::WaitChild(pid_, timeoutSec * 1000) : -1;
    pid_ = -1;
    return code;
}

}  // namespace KvDeliver
