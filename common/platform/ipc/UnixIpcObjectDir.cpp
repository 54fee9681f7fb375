#include "UnixIpcObjectDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KvSafeStr.h"
#include "KvUniqueFd.h"

namespace {

constexpr mode_t kUserDirMode = 0700;
constexpr char kRuntimeSubdir[] = "com.korva.ipc";
constexpr char kShmDirPrefix[] = "com.korva.ipc.";
constexpr uint32_t kNameSize = 48;
constexpr uint32_t kPathSize = 96;
// A name taken between our look and our mkdir is looked for again, a few times at most.
constexpr uint32_t kCreateRounds = 8;

int OpenDirAt(int parent, const char* name) {
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A directory above the user's own: only root may change its entries, or, when others may
// write into it, its sticky bit keeps them from renaming or removing the entries they do not own.
bool RootGuarded(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_uid == 0 &&
           ((st.st_mode & 0022) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// "/" and then each component, every one root-guarded.
KvUniqueFd OpenGuarded(const char* first, const char* second) {
    KvUniqueFd dir(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const char* component : {first, second}) {
        if (!dir.Valid() || !RootGuarded(dir.Get())) {
            return KvUniqueFd();
        }
        KvUniqueFd next(OpenDirAt(dir.Get(), component));
        dir = std::move(next);
    }
    return dir.Valid() && RootGuarded(dir.Get()) ? std::move(dir) : KvUniqueFd();
}

// Opens `name` below `parent` when it is a directory of `uid`'s own; `tighten` closes one that
// others could enter. -1 with errno ENOENT when the name is free, EPERM when anything else
// holds it (a link, a file, a FIFO, another user's directory).
int OpenOwnDir(int parent, const char* name, uid_t uid, bool tighten) {
    KvUniqueFd dir(OpenDirAt(parent, name));
    if (!dir.Valid()) {
        errno = errno == ENOENT ? ENOENT : EPERM;
        return -1;
    }
    struct stat st {};
    if (fstat(dir.Get(), &st) != 0 || st.st_uid != uid ||
        ((st.st_mode & 0777) != kUserDirMode &&
         (!tighten || fchmod(dir.Get(), kUserDirMode) != 0))) {
        errno = EPERM;
        return -1;
    }
    return dir.Release();
}

// The runtime directory that the system made for the user, or an invalid descriptor.
KvUniqueFd OpenRuntimeDir(uid_t uid) {
    const KvUniqueFd users = OpenGuarded("run", "user");
    if (!users.Valid()) {
        return KvUniqueFd();
    }
    char name[kNameSize];
    std::snprintf(name, sizeof name, "%u", static_cast<unsigned>(uid));
    KvUniqueFd dir(OpenDirAt(users.Get(), name));
    struct stat st {};
    if (!dir.Valid() || fstat(dir.Get(), &st) != 0 || st.st_uid != uid || (st.st_mode & 077) != 0) {
        return KvUniqueFd();
    }
    return dir;
}

// Name n of the user's directory in /dev/shm: 0 the plain name, n > 0 its fallback ".<n>".
void ShmDirName(uid_t uid, uint32_t n, char* name) {
    if (n == 0) {
        std::snprintf(name, kNameSize, "%s%u", kShmDirPrefix, static_cast<unsigned>(uid));
    } else {
        std::snprintf(name, kNameSize, "%s%u.%u", kShmDirPrefix, static_cast<unsigned>(uid), n);
    }
}

// Which of the user's names an entry is: the plain one (0) or ".<n>" written without leading
// zeros, so that every name has one number.
bool ShmDirNumber(const char* entry, const char* plain, uint32_t* n) {
    const size_t length = std::strlen(plain);
    if (std::strncmp(entry, plain, length) != 0) {
        return false;
    }
    const char* rest = entry + length;
    if (*rest == '\0') {
        *n = 0;
        return true;
    }
    if (rest[0] != '.' || rest[1] < '1' || rest[1] > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(rest + 1, &end, 10);
    if (*end != '\0' || errno != 0 || value > UINT32_MAX - 1) {
        return false;
    }
    *n = static_cast<uint32_t>(value);
    return true;
}

struct ShmLook {
    bool ownFound = false;
    uint32_t own = 0;   // the lowest number among the user's own directories
    uint32_t free = 0;  // the lowest number whose name nobody holds
};

// One pass over /dev/shm for the user's names.
bool LookAtShm(int shm, uid_t uid, ShmLook* look) {
    const int copy = dup(shm);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (dir == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return false;
    }
    char plain[kNameSize];
    ShmDirName(uid, 0, plain);
    std::vector<uint32_t> taken;
    while (const dirent* e = readdir(dir)) {
        uint32_t n = 0;
        if (!ShmDirNumber(e->d_name, plain, &n)) {
            continue;
        }
        taken.push_back(n);
        struct stat st {};
        if (fstatat(shm, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == uid && (!look->ownFound || n < look->own)) {
            look->ownFound = true;
            look->own = n;
        }
    }
    closedir(dir);
    std::sort(taken.begin(), taken.end());
    look->free = 0;
    for (uint32_t n : taken) {
        if (n == look->free) {
            ++look->free;
        } else if (n > look->free) {
            break;
        }
    }
    return true;
}

// The user's directory in /dev/shm; *n tells which name it has, or would have once made.
int OpenShmUserDir(int shm, uid_t uid, bool create, bool tighten, uint32_t* n) {
    char name[kNameSize];
    *n = 0;
    ShmDirName(uid, 0, name);
    int fd = OpenOwnDir(shm, name, uid, tighten);
    if (fd >= 0) {
        return fd;
    }
    // The plain name is missing or someone else's: a directory of the user's own under a
    // fallback name comes first, even when the plain name has become free again.
    for (uint32_t round = 0; round < kCreateRounds; ++round) {
        ShmLook look;
        if (!LookAtShm(shm, uid, &look)) {
            break;
        }
        *n = look.ownFound ? look.own : look.free;
        ShmDirName(uid, *n, name);
        if (!look.ownFound) {
            if (!create) {
                errno = ENOENT;
                return -1;
            }
            if (mkdirat(shm, name, kUserDirMode) != 0 && errno != EEXIST) {
                break;
            }
        }
        if ((fd = OpenOwnDir(shm, name, uid, tighten)) >= 0) {
            return fd;
        }
    }
    errno = EPERM;
    return -1;
}

// Opens (or makes) the user's directory and writes its path.
int ResolveObjectDir(uid_t uid, bool create, bool tighten, char* path) {
    const KvUniqueFd runtime = OpenRuntimeDir(uid);
    if (runtime.Valid()) {
        std::snprintf(path, kPathSize, "/run/user/%u/%s", static_cast<unsigned>(uid),
                      kRuntimeSubdir);
        int fd = OpenOwnDir(runtime.Get(), kRuntimeSubdir, uid, tighten);
        if (fd < 0 && errno == ENOENT && create) {
            mkdirat(runtime.Get(), kRuntimeSubdir, kUserDirMode);
            fd = OpenOwnDir(runtime.Get(), kRuntimeSubdir, uid, tighten);
        }
        return fd;
    }
    char name[kNameSize];
    uint32_t n = 0;
    const KvUniqueFd shm = OpenGuarded("dev", "shm");
    int fd = -1;
    if (shm.Valid()) {
        fd = OpenShmUserDir(shm.Get(), uid, create, tighten, &n);
    } else {
        errno = EPERM;
    }
    const int err = errno;
    ShmDirName(uid, n, name);
    std::snprintf(path, kPathSize, "/dev/shm/%s", name);
    errno = err;
    return fd;
}

}  // namespace

int UnixIpcOpenObjectDir(bool create) {
    char path[kPathSize];
    return ResolveObjectDir(geteuid(), create, true, path);
}

uint32_t UnixIpcObjectDirPath(uid_t uid, char* path, uint32_t capacity) {
    char found[kPathSize];
    const KvUniqueFd dir(ResolveObjectDir(uid, false, false, found));
    if (path == nullptr || std::strlen(found) >= capacity) {
        return KV_ERR_INVALID_PARAM;
    }
    KvStrCopy(path, capacity, found);
    return KV_OK;
}
