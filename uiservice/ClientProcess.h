#pragma once
// A client process of the UI program, told apart from a later process that reuses its id:
// the process is alive while a process of that id exists and started at the same moment
// (the start time in /proc/<pid>/stat).

#include <cstdint>

class ClientProcess {
public:
    // Records the process's start time now; a process that does not exist is never alive.
    explicit ClientProcess(uint32_t pid);
    bool IsAlive() const;

    // The start time (clock ticks since boot) of a process, 0 when it cannot be read.
    static uint64_t StartTime(uint32_t pid);

private:
    uint32_t pid_;
    uint64_t startTime_;
};
