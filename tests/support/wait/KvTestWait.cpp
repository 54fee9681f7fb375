/*
 * Bounds waits by a steady clock that starts when a CWait is made, and reports the ones that run
 * slow or run out. The waiting functions block in poll or a sleep for no longer than LeftMs(),
 * then turn the outcome into their answer through Done() or TimedOut(). Those two hand a line to
 * Note(), which adds the process-wide context, shared under a mutex, and appends it to the log.
 * The end of a process is awaited on a descriptor from pidfd_open, or by repeated looks where
 * there is none.
 */
#include "KvTestWait.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace kvtest {

namespace {

using Clock = std::chrono::steady_clock;

// Shorter waits are looks at a state rather than bounds on something that must happen.
constexpr int kNotedFromMs = 1000;
// A program that has closed its output is ending.
constexpr int kEndingMs = 20000;

std::mutex& ContextMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& Context() {
    static std::string context;
    return context;
}

// The environment is read once, at the first call; a later change of the variable has no effect. A
// variable set to nothing gives an empty path rather than the default, and Note() then returns at
// once.
const std::string& LogPath() {
    static const std::string path = [] {
        const char* named = std::getenv("KV_TEST_WAIT_LOG");
        return std::string(named != nullptr ? named : KV_TEST_WAIT_LOG_DEFAULT);
    }();
    return path;
}

// One line per wait, appended in one write so that the lines of parallel tests do not mix.
void Note(const std::string& what, int elapsedMs, int boundMs, bool timedOut) {
    if (LogPath().empty()) {
        return;
    }
    std::string context;
    {
        // Copied under the lock, so that the file is written without holding it.
        std::lock_guard<std::mutex> hold(ContextMutex());
        context = Context();
    }
    char head[160];
    std::snprintf(head, sizeof head, "%s[%d] %s %d of %d ms: ", program_invocation_short_name,
                  static_cast<int>(getpid()), timedOut ? "TIMED OUT after" : "took", elapsedMs,
                  boundMs);
    const std::string line =
        head + what + (context.empty() ? std::string() : " (" + context + ")") + "\n";
    // O_APPEND places the line at the file's end as it is at the moment of the write. A log that
    // cannot be opened is passed over and does not change the outcome of the wait.
    const int fd = open(LogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd >= 0) {
        (void)!write(fd, line.data(), line.size());
        close(fd);
    }
}

}  // namespace

// The whole text must be a number from 1 to 100: "3" gives 3, while "", "3x", "0" and "101" give
// 1. Read once, so the scale stays the same for the life of the process.
int TimeScale() {
    static const int scale = [] {
        const char* text = std::getenv("KV_TEST_TIME_SCALE");
        char* end = nullptr;
        const long value = text != nullptr ? std::strtol(text, &end, 10) : 1;
        return text != nullptr && (*text == '\0' || *end != '\0' || value < 1 || value > 100)
                   ? 1
                   : static_cast<int>(value);
    }();
    return scale;
}

// With a scale of up to 100, `ms` must not exceed 21474836 for the product to fit an int.
int ScaledMs(int ms) {
    return ms * TimeScale();
}

void SetWaitContext(const std::string& name) {
    std::lock_guard<std::mutex> hold(ContextMutex());
    Context() = name;
}

// The bound is scaled here, so callers pass it unscaled; a value already run through ScaledMs()
// would be scaled twice.
CWait::CWait(std::string what, int boundMs)
    : what_(std::move(what)), boundMs_(ScaledMs(boundMs)), start_(Clock::now()) {}

int CWait::ElapsedMs() const {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
}

// Never negative, because poll takes a negative timeout as no limit at all.
int CWait::LeftMs() const {
    return std::max(0, boundMs_ - ElapsedMs());
}

void CWait::Pause(int ms) const {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, LeftMs())));
}

bool CWait::Done() const {
    const int elapsed = ElapsedMs();
    // With a scaled bound of 1000 ms, a wait of 500 ms goes unnoted and one of 501 ms is noted.
    if (boundMs_ >= kNotedFromMs && elapsed * 2 > boundMs_) {
        Note(what_, elapsed, boundMs_, false);
    }
    return true;
}

bool CWait::TimedOut(const std::string& detail) const {
    if (boundMs_ < kNotedFromMs) {
        return false;
    }
    std::fprintf(stderr, "waited %d ms for %s, its bound %d ms%s%s\n", ElapsedMs(), what_.c_str(),
                 boundMs_, detail.empty() ? "" : ": ", detail.c_str());
    Note(what_ + (detail.empty() ? "" : ": " + detail), ElapsedMs(), boundMs_, true);
    return false;
}

// `done` is asked before the bound is looked at, so it runs at least once, and once more after a
// last pause cut to the time left.
bool WaitUntil(const std::string& what, int boundMs, const std::function<bool()>& done,
               int everyMs) {
    const CWait wait(what, boundMs);
    for (;;) {
        if (done()) {
            return wait.Done();
        }
        if (wait.Over()) {
            return wait.TimedOut();
        }
        wait.Pause(everyMs);
    }
}

// Success is not noted here, since one CWait may span several reads; the caller calls Done() when
// the whole is complete. After a signal, poll goes on with the time left, not with the full bound.
bool WaitReadable(int fd, const CWait& wait) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, wait.LeftMs());
    } while (rc < 0 && errno == EINTR);
    return rc > 0 || (rc == 0 ? wait.TimedOut() : wait.TimedOut(std::strerror(errno)));
}

// Lines already buffered are handed out before the descriptor is touched: "a\nb\nc" followed by a
// close gives "a", then "b", then false.
bool CLineReader::ReadLine(std::string* line, const CWait& wait) {
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            *line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return wait.Done();
        }
        if (ended_ || fd_ < 0 || !WaitReadable(fd_, wait)) {
            return false;
        }
        char chunk[512];
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        pending_.append(chunk, static_cast<size_t>(n));
    }
}

namespace {

// A descriptor of the process that becomes readable when it ends, or -1 where the system gives
// none (glibc 2.36 declares its pidfd_open wrapper for C only).
int ProcessDescriptor(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// kNoChild is apart from kTimedOut because WaitChild kills on the latter; a pid that is not its
// child must not get a signal.
enum class EnExit { kEnded, kTimedOut, kNoChild };

EnExit AwaitExit(pid_t pid, const std::string& what, int boundMs, int* status) {
    const CWait wait(what, boundMs);
    // Where the process has no descriptor, looks every few milliseconds instead.
    const int exited = ProcessDescriptor(pid);
    EnExit outcome = EnExit::kTimedOut;
    for (;;) {
        // waitpid alone decides and reaps; the poll below just replaces a sleep, so its result is
        // not looked at. Asking before the bound is checked still finds a child that ended at the
        // last moment.
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid) {
            wait.Done();
            outcome = EnExit::kEnded;
            break;
        }
        if (r < 0 && errno != EINTR) {
            outcome = EnExit::kNoChild;
            break;
        }
        if (wait.Over()) {
            wait.TimedOut();
            break;
        }
        if (exited >= 0) {
            pollfd p{exited, POLLIN, 0};
            poll(&p, 1, wait.LeftMs());
        } else {
            wait.Pause(5);
        }
    }
    if (exited >= 0) {
        close(exited);
    }
    return outcome;
}

}  // namespace

bool WaitExit(pid_t pid, const std::string& what, int boundMs, int* status) {
    return AwaitExit(pid, what, boundMs, status) == EnExit::kEnded;
}

int WaitChild(pid_t pid, int boundMs, const std::string& what) {
    int status = 0;
    switch (AwaitExit(pid, what.empty() ? "the end of process " + std::to_string(pid) : what,
                      boundMs, &status)) {
        case EnExit::kEnded:
            // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        case EnExit::kTimedOut:
            kill(pid, SIGKILL);
            // Reaps the killed child, so that no zombie stays behind.
            waitpid(pid, &status, 0);
            return -1;
        case EnExit::kNoChild:
            break;
    }
    return -1;
}

bool WaitGone(pid_t pid, const std::string& what, int boundMs) {
    const int exited = ProcessDescriptor(pid);
    // pidfd_open also fails for a pid that no longer exists; kill() then fails at the first look
    // and the wait ends at once.
    if (exited < 0) {
        return WaitUntil(
            what, boundMs, [pid] { return kill(pid, 0) != 0; }, 5);
    }
    const CWait wait(what, boundMs);
    const bool gone = WaitReadable(exited, wait);
    close(exited);
    return gone && wait.Done();
}

// Output is drained before the exit is awaited, as a child blocked on a full pipe would not end.
// The caller must have closed its own copy of the write end, or the end of input does not come.
int CollectChild(pid_t pid, int fd, const std::string& what, int boundMs, std::string* output) {
    const CWait wait(what, boundMs);
    char buffer[4096];
    while (WaitReadable(fd, wait)) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;
        }
        output->append(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    }
    // Tells a loop left because time ran out from one left at the end of the output.
    if (wait.Over()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    wait.Done();
    // The closing of the output does not mean the process has ended, so its exit gets a bound of
    // its own, counted from here.
    return WaitChild(pid, kEndingMs, what + " after closing its output");
}

}  // namespace kvtest
