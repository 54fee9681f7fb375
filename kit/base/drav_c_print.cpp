#include "base/drav_c_print.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// About fifty chain-check lines: few enough to show up soon in a log, many enough that the
// write is rare.
constexpr size_t kHeldCapacity = 4096;

void l_writeAll(const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(STDERR_FILENO, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // nowhere to report a failing standard error
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

std::string l_format(const char* format, va_list arguments) {
    va_list again;
    va_copy(again, arguments);
    char small[256];
    const int n = std::vsnprintf(small, sizeof(small), format, arguments);
    std::string text;
    if (n > 0 && static_cast<size_t>(n) < sizeof(small)) {
        text.assign(small, static_cast<size_t>(n));
    } else if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

// The held lines. A child made by fork inherits them but leaves them to the parent, so that
// they are not printed twice.
class HeldLines {
public:
    HeldLines() : terminal_(isatty(STDERR_FILENO) == 1) { held_.reserve(kHeldCapacity); }

    void Hold(const std::string& text) {
        const std::lock_guard<std::mutex> guard(lock_);
        if (terminal_) {
            l_writeAll(text.data(), text.size());
            return;
        }
        if (held_.size() + text.size() > kHeldCapacity) {
            FlushLocked();
        }
        if (held_.empty()) {
            owner_ = getpid();
        }
        held_ += text;
    }

    // Runs print with the held lines written first and the lock kept, so lines stay in order.
    template <typename Print>
    int AfterHeld(Print print) {
        const std::lock_guard<std::mutex> guard(lock_);
        FlushLocked();
        return print();
    }

    void Flush() {
        const std::lock_guard<std::mutex> guard(lock_);
        FlushLocked();
    }

private:
    void FlushLocked() {
        if (held_.empty()) {
            return;
        }
        if (owner_ == getpid()) {
            l_writeAll(held_.data(), held_.size());
        }
        held_.clear();
    }

    std::mutex lock_;
    const bool terminal_;
    std::string held_;
    pid_t owner_ = 0;
};

void l_flushAtExit() {
    drav_c_printFlush();
}

// Made at the first line and never destroyed, so that a line printed by another object's
// destructor at exit still finds it; the exit handler (run at unload for a loaded library)
// writes what is held.
HeldLines& l_held() {
    static HeldLines* const held = [] {
        auto* lines = new HeldLines;
        std::atexit(l_flushAtExit);
        return lines;
    }();
    return *held;
}

}  // namespace

int drav_c_print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int n = l_held().AfterHeld([&] { return std::vfprintf(stderr, format, arguments); });
    va_end(arguments);
    return n;
}

int drav_c_printHeld(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = l_format(format, arguments);
    va_end(arguments);
    l_held().Hold(text);
    return static_cast<int>(text.size());
}

void drav_c_printFlush() {
    l_held().Flush();
}
