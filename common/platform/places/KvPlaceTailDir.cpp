#include "platform/places/KvPlaceTailDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/os/KvUniqueFd.h"
#include "platform/places/KvUserPlaces.h"

namespace {

constexpr mode_t kUserDirMode = 0700;
constexpr char kElectedMark[] = ".elected";
constexpr uint32_t kNameSize = 64;

// The names below the parent that are directories of the user's own under the prefix, in
// name order: directories the user can open and has closed to others (`tighten` closes them).
// Entries of others under such names (files, links, their directories) are passed over, however
// many there are.
std::vector<std::string> OwnDirNames(int parent, const std::string& prefix, uid_t uid,
                                     bool tighten) {
    std::vector<std::string> names;
    const int copy = dup(parent);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (dir == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return names;
    }
    rewinddir(dir);
    while (const dirent* e = readdir(dir)) {
        const size_t length = std::strlen(e->d_name);
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 ||
            (length != prefix.size() &&
             (e->d_name[prefix.size()] != '.' || length < prefix.size() + 2))) {
            continue;
        }
        struct stat st {};
        if (fstatat(parent, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == uid &&
            KvUniqueFd(KvPlaceOpenOwnDir(parent, e->d_name, uid, tighten)).Valid()) {
            names.emplace_back(e->d_name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Makes a directory of the user's own under a fresh random name (whatever the umask); a name
// someone else holds is drawn again.
bool MakeFreshDir(int parent, const std::string& prefix, uid_t uid) {
    for (;;) {
        uint64_t suffix = 0;
        if (getrandom(&suffix, sizeof suffix, 0) != static_cast<ssize_t>(sizeof suffix)) {
            return false;
        }
        char name[kNameSize];
        std::snprintf(name, sizeof name, "%s.%016llx", prefix.c_str(),
                      static_cast<unsigned long long>(suffix));
        if (mkdirat(parent, name, kUserDirMode) == 0) {
            return fchmodat(parent, name, kUserDirMode, 0) == 0 &&
                   KvUniqueFd(KvPlaceOpenOwnDir(parent, name, uid, true)).Valid();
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
int FindElected(int parent, const std::string& prefix, uid_t uid, bool tighten, std::string* name) {
    for (const std::string& candidate : OwnDirNames(parent, prefix, uid, tighten)) {
        KvUniqueFd dir(KvPlaceOpenOwnDir(parent, candidate.c_str(), uid, tighten));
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
    bool Lock(int parent, uid_t uid, const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            KvUniqueFd dir(KvPlaceOpenOwnDir(parent, name.c_str(), uid, true));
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
int ElectDir(int parent, const std::string& prefix, uid_t uid, std::string* name) {
    for (;;) {
        const std::vector<std::string> names = OwnDirNames(parent, prefix, uid, true);
        if (names.empty()) {
            if (!MakeFreshDir(parent, prefix, uid)) {
                errno = EPERM;
                return -1;
            }
            continue;
        }
        CLockedDirs locked;
        if (!locked.Lock(parent, uid, names) || OwnDirNames(parent, prefix, uid, true) != names) {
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
                unlinkat(parent, names[i].c_str(), AT_REMOVEDIR);  // only an empty one goes
            }
        }
        *name = names[pick];
        return dup(locked.Get(pick));
    }
}

// The name of the calling process's directory, once found: every later open checks it again
// instead of looking through the parent. Plain data, so that it serves until the process (or the
// library) ends, whatever other static objects do at exit.
class CFoundDir {
public:
    std::string Get(uid_t uid) {
        std::lock_guard<std::mutex> hold(Mutex());
        return uid_ == uid ? std::string(name_) : std::string();
    }
    void Set(uid_t uid, const std::string& name) {
        std::lock_guard<std::mutex> hold(Mutex());
        uid_ = uid;
        std::snprintf(name_, sizeof name_, "%s", name.c_str());
    }

private:
    // A parent thread may have held the mutex when the process forked: the child starts anew.
    std::mutex& Mutex() {
        const pid_t self = getpid();
        if (owner_.load(std::memory_order_acquire) != self) {
            const pid_t seen = owner_.exchange(self, std::memory_order_acq_rel);
            if (seen != 0 && seen != self) {
                new (&mutex_) std::mutex();
            }
        }
        return mutex_;
    }

    std::mutex mutex_;
    std::atomic<pid_t> owner_{0};  // the process the mutex belongs to
    uid_t uid_ = 0;
    char name_[kNameSize] = {};
};

static_assert(std::is_trivially_destructible_v<CFoundDir>, "serves until the very end");
CFoundDir g_foundDir;

}  // namespace

int KvPlaceOpenTailDir(int parent, const std::string& prefix, uid_t uid, bool create, bool tighten,
                       std::string* name) {
    const bool self = uid == geteuid();
    if (self) {
        const std::string found = g_foundDir.Get(uid);
        if (!found.empty()) {
            KvUniqueFd dir(KvPlaceOpenOwnDir(parent, found.c_str(), uid, tighten));
            if (dir.Valid() && IsElected(dir.Get())) {
                *name = found;
                return dir.Release();
            }
        }
    }
    int fd = FindElected(parent, prefix, uid, tighten, name);
    if (fd < 0 && create && self) {
        fd = ElectDir(parent, prefix, uid, name);
    }
    if (fd >= 0 && self) {
        g_foundDir.Set(uid, *name);
    }
    return fd;
}

std::string KvPlaceFoundTailDir(uid_t uid) {
    return g_foundDir.Get(uid);
}
