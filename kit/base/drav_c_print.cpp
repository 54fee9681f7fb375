#include "base/drav_c_print.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// About two hundred chain-check lines: few enough to show up soon in a log, many enough that
// the write is rare.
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

// Formats into small when the text fits, else into large; the text and its length.
const char* l_format(char (&small)[256], std::string* large, size_t* length, const char* format,
                     va_list arguments) {
    va_list again;
    va_copy(again, arguments);
    const int n = std::vsnprintf(small, sizeof(small), format, arguments);
    *length = n > 0 ? static_cast<size_t>(n) : 0;
    const char* text = small;
    if (*length >= sizeof(small)) {
        large->resize(*length + 1);
        std::vsnprintf(&(*large)[0], large->size(), format, again);
        text = large->data();
    }
    va_end(again);
    return text;
}

// The held lines. A child made by fork inherits them but leaves them to the parent, so that
// they are not printed twice.
class HeldLines {
public:
    HeldLines() : terminal_(isatty(STDERR_FILENO) == 1) { held_.reserve(kHeldCapacity); }

    void Hold(const char* text, size_t length) {
        const std::lock_guard<std::mutex> guard(lock_);
        if (terminal_) {
            l_writeAll(text, length);
            return;
        }
        if (held_.size() + length > kHeldCapacity) {
            FlushLocked();
        }
        if (held_.empty()) {
            owner_ = getpid();
        }
        held_.append(text, length);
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
    char small[256];
    std::string large;
    size_t length = 0;
    va_list arguments;
    va_start(arguments, format);
    const char* text = l_format(small, &large, &length, format, arguments);
    va_end(arguments);
    l_held().Hold(text, length);
    return static_cast<int>(length);
}

void drav_c_printFlush() {
    l_held().Flush();
}
