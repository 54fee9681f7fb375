#include "uiclient/UiProgramStarter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/os/KvOs.h"
#include "platform/channel/uiprotocol/KvUiDisplay.h"
#include "platform/channel/uiprotocol/KvUiProtocol.h"

namespace {

constexpr uint32_t kSettleMs = 20;
constexpr int kFallbackFdLimit = 1024;

bool IsNumber(const char* s) {
    if (*s == '\0') {
        return false;
    }
    for (; *s != '\0'; ++s) {
        if (*s < '0' || *s > '9') {
            return false;
        }
    }
    return true;
}

// The first argument of a process (its command line after the program name).
std::string FirstArgument(const std::string& procDir) {
    std::ifstream file(procDir + "/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    const size_t end = cmdline.find('\0');
    if (end == std::string::npos) {
        return std::string();
    }
    const size_t next = cmdline.find('\0', end + 1);
    return cmdline.substr(end + 1, next == std::string::npos ? std::string::npos : next - end - 1);
}

// Whether the application's stderr may stay with the program: a terminal or a file, yes; a pipe
// or a socket, no, since whoever reads it would wait for its end as long as the program runs.
bool KeepStderr() {
    struct stat info;
    return fstat(STDERR_FILENO, &info) == 0 && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode);
}

// In the child between fork and exec: only system calls, on data made before the fork. The
// program outlives the application, so it gets none of the application's input and output
// (its messages still reach a terminal or log file that stderr is).
[[noreturn]] void ExecChild(const char* path, char* const* argv, int fdLimit, bool keepStderr) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        if (!keepStderr) {
            dup2(null, STDERR_FILENO);
        }
    }
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
#endif
    {
        for (int fd = 3; fd < fdLimit; ++fd) {
            close(fd);
        }
    }
    execve(path, argv, environ);
    _exit(127);
}

}  // namespace

UiProgramStarter::UiProgramStarter(std::string path, std::string channel)
    : path_(std::move(path)), channel_(std::move(channel)) {
    // /proc names a process's program by its resolved path.
    char resolved[PATH_MAX];
    if (realpath(path_.c_str(), resolved) != nullptr) {
        resolvedPath_ = resolved;
    }
}

UiProgramStarter::~UiProgramStarter() {
    // The program outlives this process's use of it; a child that already ended is reaped.
    Exited();
}

bool UiProgramStarter::IsRunning() const {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    const uid_t uid = getuid();
    bool running = false;
    char target[4096];
    while (!running) {
        const dirent* entry = readdir(proc);
        if (entry == nullptr) {
            break;
        }
        if (!IsNumber(entry->d_name)) {
            continue;
        }
        const std::string dir = std::string("/proc/") + entry->d_name;
        struct stat info;
        if (stat(dir.c_str(), &info) != 0 || info.st_uid != uid) {
            continue;
        }
        const ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
        if (n <= 0) {
            continue;
        }
        target[n] = '\0';
        running =
            !resolvedPath_.empty() && resolvedPath_ == target && FirstArgument(dir) == channel_;
    }
    closedir(proc);
    return running;
}

bool UiProgramStarter::Start() {
    if (path_.empty() || channel_.empty() || access(path_.c_str(), X_OK) != 0 ||
        // Without a display the program could only fail, and its complaint would reach the
        // application's terminal, perhaps after the command has ended.
        !UiDisplayTag()) {
        return false;
    }
    Exited();
    rlimit limit{};
    const int fdLimit = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? static_cast<int>(limit.rlim_cur)
                            : kFallbackFdLimit;
    std::string name = KV_UI_PROGRAM_NAME;
    std::string channel = channel_;
    std::string sync = "--sync";
    char* const argv[] = {name.data(), channel.data(), sync.data(), nullptr};
    const bool keepStderr = KeepStderr();
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        ExecChild(path_.c_str(), argv, fdLimit, keepStderr);
    }
    pid_ = pid;
    exited_ = false;
    KvOsSleep(kSettleMs);
    Exited();
    return true;
}

bool UiProgramStarter::Exited() {
    if (pid_ <= 0 || exited_) {
        return exited_;
    }
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    // -1: no longer our child to wait for (reaped by the application), so it has ended too.
    exited_ = r == pid_ || r < 0;
    return exited_;
}
