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
#include "platform/places/KvUserPlaces.h"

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
            st.st_uid == uid &&
            KvUniqueFd(KvPlaceOpenOwnDir(shm, e->d_name, uid, tighten)).Valid()) {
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
                   KvUniqueFd(KvPlaceOpenOwnDir(shm, name, uid, true)).Valid();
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
        KvUniqueFd dir(KvPlaceOpenOwnDir(shm, candidate.c_str(), uid, tighten));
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
            KvUniqueFd dir(KvPlaceOpenOwnDir(shm, name.c_str(), uid, true));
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
            KvUniqueFd dir(KvPlaceOpenOwnDir(shm, found.c_str(), uid, tighten));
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

// Why a directory cannot take the user's objects, or 0 when it can: EROFS or EACCES when its
// owner may not write it (a read-only mount, closed to its owner), ENOSPC when its file system has
// less room than the objects need.
int WhyNoRoom(int dir) {
    if (faccessat(dir, ".", W_OK, AT_EACCESS) != 0) {
        return errno == EROFS ? EROFS : EACCES;
    }
    struct statvfs st {};
    if (fstatvfs(dir, &st) != 0) {
        return errno;
    }
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize >= kRoomNeeded ? 0 : ENOSPC;
}

// The user's directory in the runtime directory (made when `create` is set and there is none).
// Where objects are to be made and the runtime directory cannot take them, -1 with errno saying
// why: they are not sent elsewhere (KvUserPlaces.h).
int OpenRuntimeObjectDir(int runtime, uid_t uid, bool create, bool tighten) {
    KvUniqueFd dir(KvPlaceOpenOwnDir(runtime, kRuntimeSubdir, uid, tighten));
    if (!dir.Valid() && errno == ENOENT && create) {
        dir = KvUniqueFd(KvPlaceMakeOwnDir(runtime, kRuntimeSubdir, uid));
    }
    const int why = !dir.Valid() ? errno : create ? WhyNoRoom(dir.Get()) : 0;
    if (why != 0) {
        errno = why;
        return -1;
    }
    return dir.Release();
}

// Opens (or makes) the user's directory and writes its path. A process that started without a
// runtime directory and so went to /dev/shm stays there when one appears later (a login after the
// process started), so that its objects are all in one place.
int ResolveObjectDir(uid_t uid, bool create, bool tighten, char* path) {
    const bool inShm = uid == geteuid() && !g_foundDir.Get(uid).empty();
    const KvUniqueFd runtime(inShm ? -1 : KvPlaceOpenRuntimeDir(uid));
    if (runtime.Valid()) {
        std::snprintf(path, kPathSize, "/run/user/%u/%s", static_cast<unsigned>(uid),
                      kRuntimeSubdir);
        return OpenRuntimeObjectDir(runtime.Get(), uid, create, tighten);
    }
    if (!inShm && errno != ENOENT) {
        return -1;
    }
    const KvUniqueFd shm(KvPlaceOpenGuarded({"dev", "shm"}, true));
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
