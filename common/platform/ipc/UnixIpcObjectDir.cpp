#include "platform/ipc/UnixIpcObjectDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/os/KvForkCheck.h"
#include "platform/base/KvSafeStr.h"
#include "platform/os/KvUniqueFd.h"

namespace {

constexpr mode_t kUserDirMode = 0700;
constexpr char kRuntimeSubdir[] = "com.korva.ipc";
constexpr char kShmDirPrefix[] = "com.korva.ipc.";
constexpr char kElectedMark[] = ".elected";  // a dot name, so "rm <dir>/*" keeps it
constexpr uint32_t kNameSize = 64;
constexpr uint32_t kPathSize = 96;
// Room the user's objects need at the least: the device table, a few tokens' caches, the UI
// channel and the mutexes.
constexpr uint64_t kRoomNeeded = 4u << 20;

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

std::string PlainName(uid_t uid) {
    return kShmDirPrefix + std::to_string(uid);
}

// The names in /dev/shm that are directories of the user's own under the user's prefix, in
// name order: directories the user can open and has closed to others (`tighten` closes them).
// Entries of others under such names (files, links, their directories) are passed over, however
// many there are.
std::vector<std::string> OwnDirNames(int shm, uid_t uid, bool tighten) {
    std::vector<std::string> names;
    const int copy = dup(shm);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (dir == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return names;
    }
    rewinddir(dir);
    const std::string plain = PlainName(uid);
    while (const dirent* e = readdir(dir)) {
        const size_t length = std::strlen(e->d_name);
        if (std::strncmp(e->d_name, plain.c_str(), plain.size()) != 0 ||
            (length != plain.size() &&
             (e->d_name[plain.size()] != '.' || length < plain.size() + 2))) {
            continue;
        }
        struct stat st {};
        if (fstatat(shm, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == uid && KvUniqueFd(OpenOwnDir(shm, e->d_name, uid, tighten)).Valid()) {
            names.emplace_back(e->d_name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Makes a directory of the user's own under a fresh random name (whatever the umask); a name
// someone else holds is drawn again.
bool MakeFreshDir(int shm, uid_t uid) {
    for (;;) {
        uint64_t suffix = 0;
        if (getrandom(&suffix, sizeof suffix, 0) != static_cast<ssize_t>(sizeof suffix)) {
            return false;
        }
        char name[kNameSize];
        std::snprintf(name, sizeof name, "%s.%016llx", PlainName(uid).c_str(),
                      static_cast<unsigned long long>(suffix));
        if (mkdirat(shm, name, kUserDirMode) == 0) {
            return fchmodat(shm, name, kUserDirMode, 0) == 0 &&
                   KvUniqueFd(OpenOwnDir(shm, name, uid, true)).Valid();
        }
        if (errno != EEXIST) {
            return false;
        }
    }
}

bool IsElected(int dir) {
    struct stat st {};
    return fstatat(dir, kElectedMark, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool MarkElected(int dir) {
    const KvUniqueFd mark(
        openat(dir, kElectedMark, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    return mark.Valid();
}

// The user's elected directory as it stands, without changing anything.
int FindElected(int shm, uid_t uid, bool tighten, std::string* name) {
    for (const std::string& candidate : OwnDirNames(shm, uid, tighten)) {
        KvUniqueFd dir(OpenOwnDir(shm, candidate.c_str(), uid, tighten));
        if (dir.Valid() && IsElected(dir.Get())) {
            *name = candidate;
            return dir.Release();
        }
    }
    errno = ENOENT;
    return -1;
}

// Each of the user's directories, open and locked, in name order; unlocked when dropped.
class CLockedDirs {
public:
    ~CLockedDirs() {
        for (KvUniqueFd& fd : fds_) {
            flock(fd.Get(), LOCK_UN);
        }
    }
    // False when a directory went away meanwhile or is not the user's alone.
    bool Lock(int shm, uid_t uid, const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            KvUniqueFd dir(OpenOwnDir(shm, name.c_str(), uid, true));
            if (!dir.Valid()) {
                return false;
            }
            while (flock(dir.Get(), LOCK_EX) != 0) {
                if (errno != EINTR) {
                    return false;
                }
            }
            fds_.push_back(std::move(dir));
        }
        return true;
    }
    int Get(size_t i) const { return fds_[i].Get(); }

private:
    std::vector<KvUniqueFd> fds_;
};

// Picks the user's directory among those there are, making one when there is none. The pick is
// made under the lock of every candidate and only when no candidate came or went meanwhile, and
// an elected one always wins: so every process of the user ends with the same directory.
int ElectShmDir(int shm, uid_t uid, std::string* name) {
    for (;;) {
        const std::vector<std::string> names = OwnDirNames(shm, uid, true);
        if (names.empty()) {
            if (!MakeFreshDir(shm, uid)) {
                errno = EPERM;
                return -1;
            }
            continue;
        }
        CLockedDirs locked;
        if (!locked.Lock(shm, uid, names) || OwnDirNames(shm, uid, true) != names) {
            continue;
        }
        size_t pick = 0;
        while (pick < names.size() && !IsElected(locked.Get(pick))) {
            ++pick;
        }
        if (pick == names.size()) {
            pick = 0;
            if (!MarkElected(locked.Get(pick))) {
                errno = EPERM;
                return -1;
            }
        }
        for (size_t i = 0; i < names.size(); ++i) {
            if (i != pick && !IsElected(locked.Get(i))) {
                unlinkat(shm, names[i].c_str(), AT_REMOVEDIR);  // only an empty one goes
            }
        }
        *name = names[pick];
        return dup(locked.Get(pick));
    }
}

// The name of the calling process's user directory in /dev/shm, once found: every later open
// checks it again instead of looking through /dev/shm. Plain data, so that it serves until the
// process (or the library) ends, whatever other static objects do at exit.
class CFoundDir {
public:
    std::string Get(uid_t uid) {
        std::lock_guard<std::mutex> hold(Mutex());
        return uid_ == uid ? std::string(name_) : std::string();
    }
    void Set(uid_t uid, const std::string& name) {
        std::lock_guard<std::mutex> hold(Mutex());
        uid_ = uid;
        KvStrCopy(name_, sizeof name_, name.c_str());
    }

private:
    // A parent thread may have held the mutex when the process forked: the child starts anew.
    std::mutex& Mutex() {
        if (fork_.InNewProcess()) {
            new (&mutex_) std::mutex();
        }
        return mutex_;
    }

    std::mutex mutex_;
    KvForkCheck fork_;
    uid_t uid_ = 0;
    char name_[kNameSize] = {};
};

static_assert(std::is_trivially_destructible_v<CFoundDir>, "serves until the very end");
CFoundDir g_foundDir;

// The user's directory in /dev/shm and its name; made when `create` is set and there is none.
int OpenShmUserDir(int shm, uid_t uid, bool create, bool tighten, std::string* name) {
    const bool self = uid == geteuid();
    if (self) {
        const std::string found = g_foundDir.Get(uid);
        if (!found.empty()) {
            KvUniqueFd dir(OpenOwnDir(shm, found.c_str(), uid, tighten));
            if (dir.Valid() && IsElected(dir.Get())) {
                *name = found;
                return dir.Release();
            }
        }
    }
    int fd = FindElected(shm, uid, tighten, name);
    if (fd < 0 && create && self) {
        fd = ElectShmDir(shm, uid, name);
    }
    if (fd >= 0 && self) {
        g_foundDir.Set(uid, *name);
    }
    return fd;
}

// Whether a directory can take the user's objects: its owner may write it (not a read-only
// mount, not closed to its owner) and its file system has room for them.
bool TakesObjects(int dir) {
    struct statvfs st {};
    return faccessat(dir, ".", W_OK, AT_EACCESS) == 0 && fstatvfs(dir, &st) == 0 &&
           static_cast<uint64_t>(st.f_bavail) * st.f_frsize >= kRoomNeeded;
}

// The user's directory in the runtime directory, when the system made one that can take the
// user's objects (made when `create` is set and there is none). -1 otherwise: a runtime directory
// that is read-only, full or not the user's to write is passed over for /dev/shm.
int OpenRuntimeObjectDir(uid_t uid, bool create, bool tighten) {
    const KvUniqueFd runtime = OpenRuntimeDir(uid);
    if (!runtime.Valid()) {
        return -1;
    }
    KvUniqueFd dir(OpenOwnDir(runtime.Get(), kRuntimeSubdir, uid, tighten));
    if (!dir.Valid() && errno == ENOENT && create && TakesObjects(runtime.Get())) {
        mkdirat(runtime.Get(), kRuntimeSubdir, kUserDirMode);
        dir = KvUniqueFd(OpenOwnDir(runtime.Get(), kRuntimeSubdir, uid, tighten));
    }
    return dir.Valid() && TakesObjects(dir.Get()) ? dir.Release() : -1;
}

// Opens (or makes) the user's directory and writes its path. A process that went to /dev/shm
// once stays there, so that its objects are all in one place.
int ResolveObjectDir(uid_t uid, bool create, bool tighten, char* path) {
    const bool inShm = uid == geteuid() && !g_foundDir.Get(uid).empty();
    const int runtime = inShm ? -1 : OpenRuntimeObjectDir(uid, create, tighten);
    if (runtime >= 0) {
        std::snprintf(path, kPathSize, "/run/user/%u/%s", static_cast<unsigned>(uid),
                      kRuntimeSubdir);
        return runtime;
    }
    const KvUniqueFd shm = OpenGuarded("dev", "shm");
    if (!shm.Valid()) {
        errno = EPERM;
        return -1;
    }
    std::string name;
    const int fd = OpenShmUserDir(shm.Get(), uid, create, tighten, &name);
    if (fd >= 0) {
        std::snprintf(path, kPathSize, "/dev/shm/%s", name.c_str());
    }
    return fd;
}

}  // namespace

int UnixIpcOpenObjectDir(bool create) {
    char path[kPathSize];
    return ResolveObjectDir(geteuid(), create, true, path);
}

uint32_t UnixIpcObjectDirPath(uid_t uid, char* path, uint32_t capacity) {
    char found[kPathSize];
    const bool self = uid == geteuid();
    const KvUniqueFd dir(ResolveObjectDir(uid, self, self, found));
    if (!dir.Valid()) {
        return errno == ENOENT ? KV_ERR_NOT_EXIST : KV_ERR_OPEN_FAILED;
    }
    if (path == nullptr || std::strlen(found) >= capacity) {
        return KV_ERR_INVALID_PARAM;
    }
    KvStrCopy(path, capacity, found);
    return KV_OK;
}
