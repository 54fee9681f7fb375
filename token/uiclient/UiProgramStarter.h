#pragma once
// Starts the UI service program for a main channel and tells whether it runs.
//
// The program runs when a process of the calling user executes the program file with the
// channel as its first argument (found in /proc, never through a shell). A start forks a child
// that closes every inherited descriptor above 2 and runs the program file with the channel
// name and "--sync"; the child calls nothing between the fork and the exec that could need a
// lock of the parent. A started program that ends at once (no display, no resources) is seen
// by Exited(), so callers give up instead of waiting for a channel that never comes.

#include <sys/types.h>

#include <string>

class UiProgramStarter {
public:
    UiProgramStarter(std::string path, std::string channel);
    ~UiProgramStarter();
    UiProgramStarter(const UiProgramStarter&) = delete;
    UiProgramStarter& operator=(const UiProgramStarter&) = delete;

    // Whether a process of this user runs the program for the channel.
    bool IsRunning() const;
    // Starts the program unless the file is missing or not executable, or the process has no
    // display (neither DISPLAY nor WAYLAND_DISPLAY set): true when started.
    bool Start();
    // Whether the program last started has ended (it is reaped then).
    bool Exited();
    pid_t pid() const { return pid_; }

private:
    std::string path_;
    std::string resolvedPath_;
    std::string channel_;
    pid_t pid_ = -1;
    bool exited_ = false;
};
