#include "platform/ipc/UnixIpcUtils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/places/KvPlaceFile.h"

uint32_t UnixName2Key(uint32_t type, const char* name) {
    if (name == nullptr || *name == '\0') {
        return 0;
    }
    uint32_t h = 0;
    if (type == KV_IPC_KEY_EVENT) {
        h = 'e';
        h = h * 131 + '.';
    }
    for (const char* p = name; *p != '\0'; ++p) {
        h = h * 131 + static_cast<unsigned char>(*p);
    }
    return h & 0x7FFFFFFF;
}

namespace {

constexpr char kMutexPrefix[] = "mtx.";
constexpr char kShmPrefix[] = "shm.";

}  // namespace

uint32_t FileName2Path(const char* name, uint32_t type, char* path, uint32_t capacity) {
    char dir[KV_IPC_MAX_PATH];
    if (name == nullptr || *name == '\0' || path == nullptr ||
        (type != KV_IPC_FILE_MUTEX && type != KV_IPC_FILE_SHM) ||
        UnixIpcObjectDirPath(geteuid(), dir, sizeof dir) != KV_OK) {
        return KV_ERR_INVALID_PARAM;
    }
    const int n = std::snprintf(path, capacity, "%s/%s%s", dir,
                                type == KV_IPC_FILE_MUTEX ? kMutexPrefix : kShmPrefix, name);
    if (n < 0 || static_cast<uint32_t>(n) >= capacity) {
        return KV_ERR_INVALID_PARAM;
    }
    for (char* p = path + n - std::strlen(name); *p != '\0'; ++p) {
        if (*p == ' ' || *p == '/' || *p == '\\') {
            *p = '_';
        }
    }
    return KV_OK;
}

bool UnixIpcIsMutexPath(const char* path) {
    return std::strncmp(UnixIpcBaseName(path), kMutexPrefix, sizeof kMutexPrefix - 1) == 0;
}

bool UnixIpcReserve(int fd, off_t size) {
    if (ftruncate(fd, size) != 0) {
        return false;
    }
    const int rc = size > 0 ? posix_fallocate(fd, 0, size) : 0;
    errno = rc != 0 ? rc : errno;
    return rc == 0;
}

CIpcDirLock::CIpcDirLock(int dir) : dir_(dir) {
    int rc = 0;
    do {
        rc = flock(dir_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    held_ = rc == 0;
}

CIpcDirLock::~CIpcDirLock() {
    if (held_) {
        flock(dir_, LOCK_UN);
    }
}

bool UnixIpcClearName(int dir, const char* name) {
    struct stat st {};
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (unlinkat(dir, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0) {
        return true;
    }
    char aside[NAME_MAX + 1];
    uint64_t suffix = 0;
    return getrandom(&suffix, sizeof suffix, 0) == static_cast<ssize_t>(sizeof suffix) &&
           std::snprintf(aside, sizeof aside, ".cleared.%016llx",
                         static_cast<unsigned long long>(suffix)) > 0 &&
           renameat(dir, name, dir, aside) == 0;
}

bool UnixIpcFixName(int dir, const char* name) {
    const CIpcDirLock lock(dir);
    struct stat st {};
    if (!lock.Held() || fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return lock.Held() && errno == ENOENT;
    }
    if (KvPlaceFileFitButMode(st)) {
        return (st.st_mode & 07777) == KV_PLACE_FILE_MODE ||
               fchmodat(dir, name, KV_PLACE_FILE_MODE, 0) == 0;
    }
    return UnixIpcClearName(dir, name);
}

const char* UnixIpcBaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

uint32_t GetExecutableFilePath(char* out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) {
        return 0;
    }
    KvMemSet(out, 0, capacity);
    const ssize_t n = readlink("/proc/self/exe", out, capacity - 1);
    if (n < 0) {
        out[0] = '\0';
    }
    return 0;
}

uint32_t GetProcessStartTime(uint32_t pid, uint64_t* startTicks) {
    return GetProcessState(pid, nullptr, startTicks);
}

uint32_t GetProcessState(uint32_t pid, char* state, uint64_t* startTicks) {
    if (startTicks == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) {
        return KV_ERR_NOT_EXIST;
    }
    char line[1024];
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    // The command name may hold spaces and parentheses; the fields after it follow the last ')'.
    const char* p = std::strrchr(line, ')');
    if (p == nullptr || p[1] != ' ' || p[2] == '\0') {
        return KV_ERR_INVALID_DATA;
    }
    // Field 3 (state) comes right after ") "; the start time is field 22.
    if (state != nullptr) {
        *state = p[2];
    }
    int field = 2;
    for (const char* q = p + 1; *q != '\0'; ++q) {
        if (*q == ' ') {
            ++field;
            if (field == 22) {
                *startTicks = std::strtoull(q + 1, nullptr, 10);
                return KV_OK;
            }
        }
    }
    return KV_ERR_INVALID_DATA;
}
