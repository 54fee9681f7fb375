#include "ClientProcess.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kStartTimeField = 22;  // of /proc/<pid>/stat

}  // namespace

ClientProcess::ClientProcess(uint32_t pid) : pid_(pid), startTime_(StartTime(pid)) {}

uint64_t ClientProcess::StartTime(uint32_t pid) {
    if (pid == 0) {
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return 0;
    }
    char line[1024];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) {
        return 0;
    }
    // The command name (field 2) may hold spaces and parentheses: fields are counted after
    // its last ")".
    const char* p = std::strrchr(line, ')');
    if (p == nullptr) {
        return 0;
    }
    int field = 2;
    while (*p != '\0' && field < kStartTimeField) {
        if (*p == ' ') {
            ++field;
        }
        ++p;
    }
    return field == kStartTimeField ? std::strtoull(p, nullptr, 10) : 0;
}

bool ClientProcess::IsAlive() const {
    if (pid_ == 0 || startTime_ == 0) {
        return false;
    }
    if (kill(static_cast<pid_t>(pid_), 0) != 0 && errno != EPERM) {
        return false;
    }
    return StartTime(pid_) == startTime_;
}
