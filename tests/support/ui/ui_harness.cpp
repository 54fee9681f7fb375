/*
 * Starts outside programs on an X display of the tests' own and turns what happens there into
 * bounded waits and simulated input. Long-lived programs are held by a Child, while commands that
 * end by themselves go through Run, which collects their output. Desktop asks and acts mostly by
 * running xdotool with the server's DISPLAY; its waits go through WatchUntil, which looks, sleeps
 * in CRootChanges until something may have changed, and looks again. An XServer has to be up
 * before the objects that take it, since they copy or open its display name. Constructors report
 * failure through ok() or an empty id, not by throwing.
 */
#include "ui_harness.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

#include "KvTestWait.h"
#include "platform/channel/KvCommunication.h"
#include "platform/channel/uiprotocol/KvUiDisplay.h"
#include "platform/channel/uiprotocol/KvUiRecord.h"

namespace uitest {

namespace {

using Clock = std::chrono::steady_clock;

// Bound of one xdotool search. It is far below kWaitMs (3 s against 60 s), so a search that hangs
// uses up only a small part of a wait and leaves time for further looks.
constexpr int kSearchLimitMs = 3000;
// A change inside a window manager's frame reaches the root window only through a change of the
// frame or of the manager's properties; looks are taken this often besides.
constexpr int kLookAgainMs = 200;

// The pointers lead into the strings' own buffers, so `strings` must stay alive and unchanged
// until execve has used them. The closing null is how execve finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// This process's environment with `extra` added.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        vars.emplace_back(*e);
    }
    vars.insert(vars.end(), extra.begin(), extra.end());
    return vars;
}

// What changes at a display's top level: windows (the window manager's frames) mapped, unmapped,
// made or gone, and the root window's properties (the window manager's announcement, its list of
// clients, its active window). A wait on the desktop looks again at each change.
class CRootChanges {
public:
    // Watches from now on, so that no change after a first look is missed.
    explicit CRootChanges(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (display_ != nullptr) {
            XSelectInput(display_, DefaultRootWindow(display_),
                         SubstructureNotifyMask | PropertyChangeMask);
            // XSelectInput only queues the request in Xlib. Without the flush the server might not
            // start reporting changes until some later call sent it, and a change after the first
            // look could be lost.
            XFlush(display_);
        }
    }
    ~CRootChanges() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    CRootChanges(const CRootChanges&) = delete;
    CRootChanges& operator=(const CRootChanges&) = delete;

    // Returns at the next change, after kLookAgainMs, or after `leftMs`, whichever comes first.
    void Next(int leftMs) {
        // Callers must not pass a negative time, because poll takes that as no limit at all;
        // MostWindows returns before it could. With no display connection this is a plain sleep,
        // so the waits still work by looking at intervals.
        const int ms = std::min(kLookAgainMs, leftMs);
        if (display_ == nullptr) {
            poll(nullptr, 0, ms);
            return;
        }
        // Events that Xlib has already read from the socket sit in its own queue, where poll
        // cannot see them. Polling without this check could sleep although a change is waiting.
        if (XPending(display_) == 0) {
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            poll(&p, 1, ms);
        }
        // What the events say does not matter, only that something changed. Emptying the queue
        // makes a burst of them cost one new look instead of one look each.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }

private:
    Display* display_;
};

// The visible windows of a process, as xdotool finds them.
std::vector<std::string> VisibleWindows(const std::vector<std::string>& env, pid_t pid) {
    // A search takes milliseconds, but one now and then never answers while windows come and go
    // on a loaded machine: such a search is ended and asked again, not waited out.
    std::string out;
    Run({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, env, &out,
        kSearchLimitMs);
    std::vector<std::string> windows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            windows.push_back(line);
        }
    }
    return windows;
}

// Looks at the desktop until `done` says yes or the bound runs out.
bool WatchUntil(const std::string& display, const kvtest::CWait& wait,
                const std::function<bool()>& done) {
    // The watch begins before the first look, so a change between a look and the following sleep
    // is already queued and wakes Next at once. Asking `done` before the time check gives one last
    // look after the final sleep, so a condition met just at the bound still counts.
    CRootChanges changes(display);
    for (;;) {
        if (done()) {
            return wait.Done();
        }
        if (wait.Over()) {
            return false;
        }
        changes.Next(wait.LeftMs());
    }
}

}  // namespace

Child::~Child() {
    Stop();
}

// True means only that the fork worked. A program that cannot be executed shows up later as exit
// status 127 from Wait.
bool Child::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  int keepFd, const std::string& log) {
    // Argument and environment lists are built before the fork, so that the child allocates no
    // memory. After a fork in a threaded process another thread's lock, such as the allocator's,
    // may stay held for good in the child.
    std::vector<std::string> args = argv;
    std::vector<char*> argp = Pointers(args);
    std::vector<std::string> vars = Environment(env);
    std::vector<char*> envp = Pointers(vars);
    pid_ = fork();
    if (pid_ < 0) {
        return false;
    }
    if (pid_ == 0) {
        if (!log.empty()) {
            // Appending lets programs started one after another share a log without wiping what
            // the earlier ones wrote. If the file cannot be opened, the output stays where this
            // process's output goes.
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
        }
        // Drops descriptors inherited from the test, such as pipe ends, which would otherwise stay
        // open as long as the child lives and keep a reader from seeing end of file. The default
        // `keepFd` of -1 matches none, so 3 to 1023 are all closed.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != keepFd) {
                close(fd);
            }
        }
        execve(argp[0], argp.data(), envp.data());
        // _exit, not exit: the child must not run the test's exit handlers or write out its copied
        // stdio buffers a second time.
        _exit(127);
    }
    return true;
}

// The pid is forgotten whatever the outcome, since the system may give a reaped number to another
// process. A second Wait therefore returns -1 and a later Stop does nothing.
int Child::Wait(int timeoutMs) {
    if (pid_ <= 0) {
        return -1;
    }
    const int code = kvtest::WaitChild(pid_, timeoutMs);
    pid_ = -1;
    return code;
}

void Child::Stop() {
    // The check matters: kill with a pid of -1 would signal every process this user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        Wait(kWaitMs);
    }
}

int Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        std::string* output, int limitMs) {
    int fds[2];
    // Close-on-exec applies to both original pipe ends, but not to the copy dup2 makes on
    // descriptor 1. The command thus keeps the pipe only as its standard output.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    std::vector<std::string> args = argv;
    // The child writes its output into the pipe: a small shell-free redirection.
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        std::vector<std::string> vars = Environment(env);
        std::vector<char*> argp = Pointers(args);
        std::vector<char*> envp = Pointers(vars);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // The parent's write end has to go before reading, or the pipe would never reach end of file
    // even after the command has ended. This also covers a failed fork.
    close(fds[1]);
    if (pid <= 0) {
        close(fds[0]);
        return -1;
    }
    std::string out;
    const int code = kvtest::CollectChild(pid, fds[0], argv[0] + " to end", limitMs, &out);
    close(fds[0]);
    // A command that ends with an error status still hands over its output; on -1 the caller's
    // string is left as it was.
    if (output != nullptr && code >= 0) {
        *output = out;
    }
    return code;
}

ProcessDisplay::ProcessDisplay(const std::optional<std::string>& display) {
    // The value is copied because setenv may invalidate the pointer getenv returned. An empty
    // `saved_` means the variable was unset, which the destructor restores as unset and not as an
    // empty value. The environment belongs to the whole process, so nested objects must end in
    // reverse order.
    if (const char* value = std::getenv("DISPLAY")) {
        saved_ = value;
    }
    if (display) {
        setenv("DISPLAY", display->c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

ProcessDisplay::~ProcessDisplay() {
    if (saved_) {
        setenv("DISPLAY", saved_->c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

std::string MainChannel(uint32_t id, const std::string& display) {
    // The id is written as uppercase hex without prefix or padding: 26 becomes "1A".
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", id);
    return UiMainChannelName(hex, UiXDisplayTag(display));
}

bool WaitServed(const std::string& channel, int timeoutMs) {
    // A program says nothing when it serves: its channel is tried until a connection takes.
    BlkCommInitParamTag param;
    UiChannelParam(channel.c_str(), &param);
    return kvtest::WaitUntil(channel + " served", timeoutMs, [&] {
        KvCommHandle handle = nullptr;
        if (KvCommConnect(&param, 500, &handle) != KV_OK) {
            return false;
        }
        // The connection was only a probe, so it is closed before the caller makes its own.
        KvCommDisconnect(handle);
        return true;
    });
}

XServer::XServer() {
    // The pipe is made without close-on-exec, because Xvfb must inherit the write end: its number
    // goes on the command line and Start is told to keep it open. The read end is closed in the
    // child by Start.
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    const bool started = child_.Start({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                                       "-screen", "0", "640x400x24", "-nolisten", "tcp"},
                                      {}, fds[1]);
    // With this copy closed, Xvfb holds the only write end, so the read end meets end of file if
    // Xvfb dies before naming a display.
    close(fds[1]);
    if (!started) {
        close(fds[0]);
        return;
    }
    kvtest::CLineReader said(fds[0]);
    std::string number;
    if (said.ReadLine(&number, kvtest::CWait("Xvfb naming its display", kWaitMs)) &&
        !number.empty()) {
        // "7" becomes ":7". On every failing path the name stays empty, and that is what ok()
        // tests.
        display_ = ":" + number;
    }
    close(fds[0]);
}

WindowManager::WindowManager(const XServer& x) {
    const std::string log = std::string(KV_UI_TEST_LOG_DIR) + "/window-manager.log";
    if (!x.ok() || !child_.Start({"/usr/bin/openbox", "--sm-disable"}, {x.env()}, -1, log)) {
        return;
    }
    // A window manager announces itself on the root window once it manages the screen.
    Display* display = XOpenDisplay(x.display().c_str());
    if (display == nullptr) {
        return;
    }
    // The property by which a window manager following the EWMH standard makes itself known on the
    // root window.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    ok_ = WatchUntil(x.display(), kvtest::CWait("openbox managing " + x.display(), kWaitMs), [&] {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // XGetWindowProperty also returns Success when the property does not exist, with zero
        // items. Only the item count tells whether the manager has announced itself.
        const bool announced =
            XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                               AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
            items == 1;
        if (data != nullptr) {
            XFree(data);
        }
        return announced;
    });
    XCloseDisplay(display);
}

PlainWindow::PlainWindow(const XServer& x) {
    Display* display = XOpenDisplay(x.display().c_str());
    if (display == nullptr) {
        return;
    }
    // The connection is kept for the object's life, because the server destroys a client's windows
    // when its connection closes. The destructor relies on this to remove the window.
    display_ = display;
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 300, 200, 0, 0,
                                  WhitePixel(display, DefaultScreen(display)));
    XStoreName(display, window_, "the user's window");
    XWMHints hints{};
    // Tells the window manager that this window wants the keyboard, so that it can be given the
    // focus like an ordinary application's.
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(display, window_, &hints);
    XMapWindow(display, window_);
    // Waits until the server has handled the requests, so the window exists when the constructor
    // returns. A window manager may still be about to map and frame it.
    XSync(display, False);
}

PlainWindow::~PlainWindow() {
    if (display_ != nullptr) {
        XCloseDisplay(static_cast<Display*>(display_));
    }
}

std::string PlainWindow::id() const {
    return window_ != 0 ? std::to_string(window_) : std::string();
}

std::string ProgramPath() {
    return KV_UI_PROGRAM_PATH;
}

UiProgram::UiProgram(const XServer& x, const std::string& channel, const std::string& path) {
    const std::string log = std::string(KV_UI_TEST_LOG_DIR) + "/ui-program.log";
    const std::string leaks = std::string("LSAN_OPTIONS=suppressions=") + KV_UI_TEST_SOURCE_DIR +
                              "/gtk-leaks.supp:print_suppressions=0";
    if (!child_.Start({path, channel, "--sync"}, {x.env(), leaks}, -1, log)) {
        return;
    }
    // A started process is not enough for ok(): its channel must have accepted a connection. If it
    // never does, the process is still owned by `child_` and ended with this object.
    ok_ = WaitServed(channel);
}

// Unlike Child::Stop this returns how the program ended, so a test can tell a clean exit from
// death by the signal (128 + 15 = 143). It gives -1 when the program never started or was already
// stopped.
int UiProgram::Stop() {
    if (child_.pid() <= 0) {
        return -1;
    }
    kill(child_.pid(), SIGTERM);
    return child_.Wait();
}

std::vector<std::string> Desktop::Windows(pid_t pid, size_t count, int timeoutMs) {
    const kvtest::CWait wait(std::to_string(count) + " windows of process " + std::to_string(pid),
                             timeoutMs);
    std::vector<std::string> windows;
    if (!WatchUntil(display_, wait, [&] {
            windows = VisibleWindows(env_, pid);
            return windows.size() >= count;
        })) {
        // On a timeout the last list seen is still returned, shorter than `count`; it may also be
        // longer, as the wait asks for at least that many. Callers have to check the size before
        // indexing.
        wait.TimedOut("it showed " + std::to_string(windows.size()));
    }
    return windows;
}

size_t Desktop::MostWindows(pid_t pid, int watchMs) {
    CRootChanges changes(display_);
    const auto end = Clock::now() + std::chrono::milliseconds(watchMs);
    size_t most = 0;
    for (;;) {
        // Looking comes before the time check, so even a `watchMs` of 0 gives one look, and a last
        // one follows the final sleep.
        most = std::max(most, VisibleWindows(env_, pid).size());
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            return most;
        }
        changes.Next(static_cast<int>(left));
    }
}

bool Desktop::WaitNoWindow(pid_t pid, int timeoutMs) {
    return WaitWindowGone(pid, std::string(), timeoutMs);
}

// An empty `window` means that no window at all may remain. If dialog A closes and B opens at
// once, waiting for A succeeds while waiting with an empty name goes on until B is gone too.
bool Desktop::WaitWindowGone(pid_t pid, const std::string& window, int timeoutMs) {
    const kvtest::CWait wait((window.empty() ? "no window" : "no window " + window) +
                                 " of process " + std::to_string(pid),
                             timeoutMs);
    return WatchUntil(display_, wait,
                      [&] {
                          const std::vector<std::string> shown = VisibleWindows(env_, pid);
                          return window.empty()
                                     ? shown.empty()
                                     : std::find(shown.begin(), shown.end(), window) == shown.end();
                      }) ||
           wait.TimedOut();
}

void Desktop::Type(const std::string& window, const std::string& text) {
    Run({"/usr/bin/xdotool", "mousemove", "--window", window, "5", "5"}, env_);
    TypeToFocus(text);
}

void Desktop::Key(const std::string& window, const std::string& keys) {
    Run({"/usr/bin/xdotool", "mousemove", "--window", window, "5", "5"}, env_);
    KeyToFocus(keys);
}

void Desktop::TypeToFocus(const std::string& text) {
    // The "--" ends xdotool's options, so text that starts with a dash is typed and not read as an
    // option.
    Run({"/usr/bin/xdotool", "type", "--delay", "30", "--", text}, env_);
}

void Desktop::KeyToFocus(const std::string& keys) {
    std::vector<std::string> argv{"/usr/bin/xdotool", "key", "--delay", "30", "--"};
    std::istringstream words(keys);
    // Each word becomes an argument of its own: "Tab Return" presses Tab, then Return, within one
    // xdotool run.
    for (std::string key; words >> key;) {
        argv.push_back(key);
    }
    Run(argv, env_);
}

std::string Desktop::Focused() {
    std::string out;
    Run({"/usr/bin/xdotool", "getwindowfocus"}, env_, &out);
    // The trailing newline must go, or the id would never equal one from Windows() in WaitFocused.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

bool Desktop::WaitFocused(const std::string& window, int timeoutMs) {
    const kvtest::CWait wait("the keyboard in window " + window, timeoutMs);
    return WatchUntil(display_, wait, [&] { return Focused() == window; }) ||
           wait.TimedOut(Focused() + " has it");
}

void Desktop::Click(const std::string& window, int x, int y, int button) {
    // Move and click are chained in one xdotool run, so no other command of this object comes
    // between them. The coordinates count from the window's upper left corner.
    Run({"/usr/bin/xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
         "click", std::to_string(button)},
        env_);
}

void Desktop::Close(const std::string& window) {
    Display* x = XOpenDisplay(display_.c_str());
    if (x == nullptr) {
        return;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::strtoul(window.c_str(), nullptr, 10);
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // For a WM_PROTOCOLS message the first value names the protocol and the second carries a
    // timestamp.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // Xlib's default handler ends the whole process on an error, such as a window that closed
    // by itself meanwhile; that ending would wait on the calls still running.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // With an empty event mask the server delivers the event to the client that created the
    // window, which then decides itself how to close.
    XSendEvent(x, event.xclient.window, False, NoEventMask, &event);
    // Errors arrive asynchronously. The sync makes an error for a vanished window come in while
    // the ignoring handler is still set; restored earlier, the previous handler would receive it.
    XSync(x, False);
    XSetErrorHandler(previous);
    XCloseDisplay(x);
}

std::string Desktop::Title(const std::string& window) {
    std::string out;
    Run({"/usr/bin/xdotool", "getwindowname", window}, env_, &out);
    // Only newlines are cut here, since a space at the end may belong to the title.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

void Desktop::Screenshot(const std::string& name) {
    const char* dir = std::getenv("KV_UI_SCREENSHOT_DIR");
    if (dir == nullptr || dir[0] == '\0') {
        return;
    }
    Run({"/usr/bin/import", "-window", "root", std::string(dir) + "/" + name + ".png"}, env_);
}

}  // namespace uitest
