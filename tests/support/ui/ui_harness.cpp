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
#include <sstream>
#include <thread>

#include "platform/channel/KvCommunication.h"
#include "platform/channel/uiprotocol/KvUiDisplay.h"
#include "platform/channel/uiprotocol/KvUiRecord.h"

namespace uitest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSearchLimitMs = 3000;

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

}  // namespace

Child::~Child() {
    Stop();
}

bool Child::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  int keepFd, const std::string& log) {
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
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
        }
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != keepFd) {
                close(fd);
            }
        }
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    return true;
}

int Child::Wait(int timeoutMs) {
    if (pid_ <= 0) {
        return -1;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (r < 0 || Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "process %d did not end within %d ms: killed\n", static_cast<int>(pid_),
                 timeoutMs);
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}

void Child::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        Wait(kWaitMs);
    }
}

int Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        std::string* output, int limitMs) {
    int fds[2];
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
    close(fds[1]);
    std::string out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    char buffer[512];
    for (;;) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            break;
        }
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (pid <= 0) {
        return -1;
    }
    // The command had its time: one that has not ended by now is ended, and says so.
    int status = 0;
    pid_t reaped = waitpid(pid, &status, WNOHANG);
    while (reaped == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        reaped = waitpid(pid, &status, WNOHANG);
    }
    if (reaped != pid) {
        std::fprintf(stderr, "%s did not end within %d ms\n", argv[0].c_str(), limitMs);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    if (output != nullptr) {
        *output = out;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProcessDisplay::ProcessDisplay(const std::optional<std::string>& display) {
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
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", id);
    return UiMainChannelName(hex, UiXDisplayTag(display));
}

XServer::XServer() {
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    const bool started = child_.Start({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                                       "-screen", "0", "640x400x24", "-nolisten", "tcp"},
                                      {}, fds[1]);
    close(fds[1]);
    if (!started) {
        close(fds[0]);
        return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, kWaitMs) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number.push_back(c);
    }
    close(fds[0]);
    if (!number.empty()) {
        display_ = ":" + number;
    } else {
        std::fprintf(stderr, "Xvfb named no display within %d ms\n", kWaitMs);
    }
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
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!ok_ && Clock::now() < deadline) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        ok_ =
            XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                               AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
            items == 1;
        if (data != nullptr) {
            XFree(data);
        }
        if (!ok_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    XCloseDisplay(display);
    if (!ok_) {
        std::fprintf(stderr, "openbox did not manage display %s within %d ms\n",
                     x.display().c_str(), kWaitMs);
    }
}

PlainWindow::PlainWindow(const XServer& x) {
    Display* display = XOpenDisplay(x.display().c_str());
    if (display == nullptr) {
        return;
    }
    display_ = display;
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 300, 200, 0, 0,
                                  WhitePixel(display, DefaultScreen(display)));
    XStoreName(display, window_, "the user's window");
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(display, window_, &hints);
    XMapWindow(display, window_);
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
    BlkCommInitParamTag param;
    UiChannelParam(channel.c_str(), &param);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (Clock::now() < deadline) {
        KvCommHandle handle = nullptr;
        if (KvCommConnect(&param, 500, &handle) == KV_OK) {
            KvCommDisconnect(handle);
            ok_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "the UI program did not serve %s within %d ms\n", channel.c_str(),
                 kWaitMs);
}

int UiProgram::Stop() {
    if (child_.pid() <= 0) {
        return -1;
    }
    kill(child_.pid(), SIGTERM);
    return child_.Wait();
}

std::vector<std::string> Desktop::Windows(pid_t pid, size_t count, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::string> windows;
    do {
        // A search takes milliseconds, but one now and then never answers while windows come and
        // go on a loaded machine: such a search is ended and asked again, not waited out.
        std::string out;
        Run({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, env_,
            &out, kSearchLimitMs);
        windows.clear();
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) {
                windows.push_back(line);
            }
        }
        if (windows.size() >= count) {
            return windows;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    if (timeoutMs > 0) {
        std::fprintf(stderr, "process %d showed %zu of %zu windows within %d ms\n",
                     static_cast<int>(pid), windows.size(), count, timeoutMs);
    }
    return windows;
}

bool Desktop::WaitNoWindow(pid_t pid, int timeoutMs) {
    return WaitWindowGone(pid, std::string(), timeoutMs);
}

bool Desktop::WaitWindowGone(pid_t pid, const std::string& window, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        const std::vector<std::string> shown = Windows(pid, 1, 0);
        if (window.empty() ? shown.empty()
                           : std::find(shown.begin(), shown.end(), window) == shown.end()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    std::fprintf(stderr, "process %d still shows %s after %d ms\n", static_cast<int>(pid),
                 window.empty() ? "a window" : ("window " + window).c_str(), timeoutMs);
    return false;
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
    Run({"/usr/bin/xdotool", "type", "--delay", "30", "--", text}, env_);
}

void Desktop::KeyToFocus(const std::string& keys) {
    std::vector<std::string> argv{"/usr/bin/xdotool", "key", "--delay", "30", "--"};
    std::istringstream words(keys);
    for (std::string key; words >> key;) {
        argv.push_back(key);
    }
    Run(argv, env_);
}

std::string Desktop::Focused() {
    std::string out;
    Run({"/usr/bin/xdotool", "getwindowfocus"}, env_, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

bool Desktop::WaitFocused(const std::string& window, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (Focused() == window) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    std::fprintf(stderr, "window %s did not get the keyboard within %d ms (%s has it)\n",
                 window.c_str(), timeoutMs, Focused().c_str());
    return false;
}

void Desktop::Click(const std::string& window, int x, int y, int button) {
    Run({"/usr/bin/xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
         "click", std::to_string(button)},
        env_);
}

void Desktop::Close(const std::string& window) {
    const std::string display = env_[0].substr(std::strlen("DISPLAY="));
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) {
        return;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::strtoul(window.c_str(), nullptr, 10);
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // Xlib's default handler ends the whole process on an error, such as a window that closed
    // by itself meanwhile; that ending would wait on the calls still running.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSendEvent(x, event.xclient.window, False, NoEventMask, &event);
    XSync(x, False);
    XSetErrorHandler(previous);
    XCloseDisplay(x);
}

std::string Desktop::Title(const std::string& window) {
    std::string out;
    Run({"/usr/bin/xdotool", "getwindowname", window}, env_, &out);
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
