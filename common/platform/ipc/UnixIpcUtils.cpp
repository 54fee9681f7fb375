#include "UnixIpcUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KvMem.h"
#include "KvUniqueFd.h"

namespace {

constexpr mode_t kUserDirMode = 0700;
constexpr char kUserDirName[] = "com.korva.ipc.";

// Opens a directory entry below `parent` without following a link.
int OpenDirAt(int parent, const char* name) {
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// /dev/shm, reached one component at a time. Only root may change it, and its sticky bit
// keeps others from renaming or removing the entries they do not own.
KvUniqueFd OpenShmRoot() {
    KvUniqueFd root(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    KvUniqueFd dev(root.Valid() ? OpenDirAt(root.Get(), "dev") : -1);
    KvUniqueFd shm(dev.Valid() ? OpenDirAt(dev.Get(), "shm") : -1);
    struct stat st {};
    if (!shm.Valid() || fstat(shm.Get(), &st) != 0 || st.st_uid != 0 ||
        ((st.st_mode & 0022) != 0 && (st.st_mode & S_ISVTX) == 0)) {
        return KvUniqueFd();
    }
    return shm;
}

}  // namespace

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

uint32_t FileName2Path(const char* name, uint32_t type, char* path, uint32_t capacity) {
    if (name == nullptr || *name == '\0' || path == nullptr ||
        (type != KV_IPC_FILE_MUTEX && type != KV_IPC_FILE_SHM)) {
        return KV_ERR_INVALID_PARAM;
    }
    const int n = std::snprintf(path, capacity, "%s%u/%s%s", KV_IPC_DIR_PREFIX,
                                static_cast<unsigned>(geteuid()),
                                type == KV_IPC_FILE_MUTEX ? "mtx." : "shm.", name);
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

int UnixIpcNamelessFile(int dir) {
    return openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

bool UnixIpcLinkAt(int fd, int dir, const char* name) {
    // Naming the descriptor through /proc needs no privilege (AT_EMPTY_PATH would).
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) == 0;
}

const char* UnixIpcBaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

int UnixIpcOpenObjectDir(bool create) {
    const KvUniqueFd shm = OpenShmRoot();
    if (!shm.Valid()) {
        errno = EPERM;
        return -1;
    }
    const uid_t uid = geteuid();
    char own[32];
    std::snprintf(own, sizeof own, "%s%u", kUserDirName, static_cast<unsigned>(uid));
    KvUniqueFd dir(OpenDirAt(shm.Get(), own));
    if (!dir.Valid() && errno == ENOENT && create) {
        mkdirat(shm.Get(), own, kUserDirMode);
        dir.Reset(OpenDirAt(shm.Get(), own));
    }
    if (!dir.Valid()) {
        // A link or a file under our name was put there by someone else.
        errno = errno == ELOOP || errno == ENOTDIR ? EPERM : errno;
        return -1;
    }
    // Another user's directory under our name would let them read or plant our objects.
    struct stat st {};
    if (fstat(dir.Get(), &st) != 0 || st.st_uid != uid ||
        ((st.st_mode & 077) != 0 && fchmod(dir.Get(), kUserDirMode) != 0)) {
        errno = EPERM;
        return -1;
    }
    return dir.Release();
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
    if (p == nullptr) {
        return KV_ERR_INVALID_DATA;
    }
    // Field 3 (state) comes right after ") "; the start time is field 22.
    unsigned long long ticks = 0;
    int field = 2;
    for (const char* q = p + 1; *q != '\0'; ++q) {
        if (*q == ' ') {
            ++field;
            if (field == 22) {
                ticks = std::strtoull(q + 1, nullptr, 10);
                *startTicks = ticks;
                return KV_OK;
            }
        }
    }
    return KV_ERR_INVALID_DATA;
}

uint32_t UnixProcessIsAlive(uint32_t pid) {
    if (pid == 0) {
        return 0;
    }
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM ? 1 : 0;
}
