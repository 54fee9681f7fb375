#pragma once
// What the dialog tests drive: an X server of their own (Xvfb on a free display), the UI
// program serving a channel of its own on it, and the user's hands (xdotool). Every wait is
// bounded (KvTestWait.h: the bounds times the tests' time scale) and, when it runs out, says on
// stderr what it waited for; a wait on the desktop looks again whenever its top level changes.
// Everything started is ended by its owner.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace uitest {

// For a sanitized program's start, a window or a step of it on a loaded machine.
constexpr int kWaitMs = 60000;

// A child process; ended (SIGTERM, then SIGKILL) and reaped by the destructor.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts `argv` with `env` added to the environment; its output goes to `log` if given.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               int keepFd = -1, const std::string& log = std::string());
    pid_t pid() const { return pid_; }
    // Exit status, 128 + signal, or -1 when it did not end in time (then it is killed).
    int Wait(int timeoutMs = kWaitMs);
    void Stop();

private:
    pid_t pid_ = -1;
};

// Runs a command to its end with a bounded wait: its exit status and standard output (-1 when
// it had to be ended).
int Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        std::string* output = nullptr, int limitMs = kWaitMs);

// Xvfb on a display number it picks itself.
class XServer {
public:
    XServer();
    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    std::string env() const { return "DISPLAY=" + display_; }

private:
    Child child_;
    std::string display_;
};

// A window manager (openbox) managing the display, as on a desktop: it maps, frames, focuses
// and stacks the windows. ok() once it manages the screen.
class WindowManager {
public:
    explicit WindowManager(const XServer& x);
    bool ok() const { return ok_; }

private:
    Child child_;
    bool ok_ = false;
};

// An ordinary application window of the test's own, mapped on the display: the window a user
// was working in when a dialog came up.
class PlainWindow {
public:
    explicit PlainWindow(const XServer& x);
    ~PlainWindow();
    PlainWindow(const PlainWindow&) = delete;
    PlainWindow& operator=(const PlainWindow&) = delete;
    // Its window id as xdotool prints it ("" when it could not be made).
    std::string id() const;

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
};

// The built program and its folder.
std::string ProgramPath();

// DISPLAY of this process set to a value (or unset, with nothing) for the object's life, then
// as it was: the token library shows its dialogs on the process's display, through the program
// serving that display's channel.
class ProcessDisplay {
public:
    explicit ProcessDisplay(const std::optional<std::string>& display);
    ~ProcessDisplay();
    ProcessDisplay(const ProcessDisplay&) = delete;
    ProcessDisplay& operator=(const ProcessDisplay&) = delete;

private:
    std::optional<std::string> saved_;
};

// The main channel of edition `id` on an X display, as the token library names it.
std::string MainChannel(uint32_t id, const std::string& display);

// Waits until a program serves `channel`: true when one did within the time.
bool WaitServed(const std::string& channel, int timeoutMs = kWaitMs);

// The UI program serving `channel` on the display.
class UiProgram {
public:
    // The built program, or the program at `path` (with its res/ beside it).
    UiProgram(const XServer& x, const std::string& channel,
              const std::string& path = ProgramPath());
    bool ok() const { return ok_; }
    pid_t pid() const { return child_.pid(); }
    int Stop();

private:
    Child child_;
    bool ok_ = false;
};

// The user's side of a display.
class Desktop {
public:
    explicit Desktop(const XServer& x) : display_(x.display()), env_{x.env()} {}
    // The visible windows of a process (waits up to `timeoutMs` for `count` of them).
    std::vector<std::string> Windows(pid_t pid, size_t count = 1, int timeoutMs = kWaitMs);
    // The most windows the process showed at once while watched for `watchMs`: a time that
    // something must not happen in, so not scaled.
    size_t MostWindows(pid_t pid, int watchMs);
    // Waits until the process shows no window: true when that happened in time.
    bool WaitNoWindow(pid_t pid, int timeoutMs = kWaitMs);
    // Waits until `window` of the process is gone, whatever the process shows next (a dialog
    // that follows at once is not mistaken for the one that stayed): true when it went in time.
    bool WaitWindowGone(pid_t pid, const std::string& window, int timeoutMs = kWaitMs);
    // Types into the window (the pointer is put into it, which gives it the keyboard).
    void Type(const std::string& window, const std::string& text);
    // Presses keys (xdotool names, separated by spaces) in the window.
    void Key(const std::string& window, const std::string& keys);
    // The same into whatever window has the keyboard, the pointer left where it is: what a user
    // who just types meets.
    void TypeToFocus(const std::string& text);
    void KeyToFocus(const std::string& keys);
    // The top-level window that has the keyboard focus ("" when none).
    std::string Focused();
    // Waits until `window` has the keyboard focus: true when it came within the time.
    bool WaitFocused(const std::string& window, int timeoutMs = kWaitMs);
    void Click(const std::string& window, int x, int y, int button = 1);
    // Asks the window to close, as a window manager does (WM_DELETE_WINDOW); a window that is
    // already gone is left alone.
    void Close(const std::string& window);
    std::string Title(const std::string& window);
    // Saves the screen as a PNG when the environment names a folder (KV_UI_SCREENSHOT_DIR).
    void Screenshot(const std::string& name);

private:
    std::string display_;
    std::vector<std::string> env_;
};

}  // namespace uitest
