#include "skf2/apdu/Skf2LockDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>

#include "platform/os/KvUniqueFd.h"

namespace {

constexpr mode_t kOthersMayWrite = 0022;

int OpenDirAt(int parent, const char* name) {
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A directory above the user's own: only root may change its entries, or, when others may
// write into it, its sticky bit keeps them from renaming or removing entries they do not own.
bool RootGuarded(int fd, bool stickyAllowed) {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_uid == 0 &&
           ((st.st_mode & kOthersMayWrite) == 0 || (stickyAllowed && (st.st_mode & S_ISVTX) != 0));
}

// "/" and each component below it, every one root-guarded (the last may be sticky).
KvUniqueFd OpenGuarded(std::initializer_list<const char*> components, bool stickyLast) {
    KvUniqueFd dir(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const char* component : components) {
        if (!dir.Valid() || !RootGuarded(dir.Get(), false)) {
            return KvUniqueFd();
        }
        dir = KvUniqueFd(OpenDirAt(dir.Get(), component));
    }
    return dir.Valid() && RootGuarded(dir.Get(), stickyLast) ? std::move(dir) : KvUniqueFd();
}

// A directory that belongs to `uid` and that no one else may write into.
bool OwnDir(const struct stat& st, uid_t uid) {
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & kOthersMayWrite) == 0;
}

// `name` below `parent` when it is a directory of `uid`'s own, else -1.
int OpenOwnDir(int parent, const char* name, uid_t uid) {
    KvUniqueFd dir(OpenDirAt(parent, name));
    struct stat st {};
    return dir.Valid() && fstat(dir.Get(), &st) == 0 && OwnDir(st, uid) ? dir.Release() : -1;
}

// The runtime directory the system made for the user: its own and closed to everyone else.
int OpenRuntimeDir(uid_t uid) {
    const KvUniqueFd users = OpenGuarded({"run", "user"}, false);
    if (!users.Valid()) {
        return -1;
    }
    KvUniqueFd dir(OpenDirAt(users.Get(), std::to_string(uid).c_str()));
    struct stat st {};
    return dir.Valid() && fstat(dir.Get(), &st) == 0 && OwnDir(st, uid) && (st.st_mode & 0077) == 0
               ? dir.Release()
               : -1;
}

// The first (by name) of the user's own directories "<plain>.XXXXXX" in /tmp, or "".
std::string FirstOwnTail(int tmp, const std::string& plain, uid_t uid) {
    // A description of its own: a duplicate would share (and leave behind) the read position.
    const int own = openat(tmp, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = own < 0 ? nullptr : fdopendir(own);
    if (dir == nullptr) {
        if (own >= 0) {
            close(own);
        }
        return "";
    }
    const std::string prefix = plain + ".";
    std::string first;
    while (const dirent* e = readdir(dir)) {
        struct stat st {};
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 &&
            (first.empty() || first.compare(e->d_name) > 0) &&
            fstatat(tmp, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && OwnDir(st, uid)) {
            first = e->d_name;
        }
    }
    closedir(dir);
    return first;
}

// The directory "<plain>.XXXXXX" this process found last: looking for it again means reading
// all of /tmp and looking at every name of the prefix, which costs as much as the names there,
// and anyone may plant names.
struct RememberedTail {
    uid_t uid = 0;
    std::string name;  // empty: none
    dev_t dev = 0;
    ino_t ino = 0;
};

std::mutex g_tailLock;
RememberedTail g_tail;

// The remembered directory when it is still there under its name (the same directory, not one
// made again in its place) and still the user's own, else -1.
int OpenRememberedTail(int tmp, uid_t uid) {
    RememberedTail tail;
    {
        const std::lock_guard<std::mutex> hold(g_tailLock);
        tail = g_tail;
    }
    if (tail.name.empty() || tail.uid != uid) {
        return -1;
    }
    KvUniqueFd dir(OpenDirAt(tmp, tail.name.c_str()));
    struct stat st {};
    return dir.Valid() && fstat(dir.Get(), &st) == 0 && st.st_dev == tail.dev &&
                   st.st_ino == tail.ino && OwnDir(st, uid)
               ? dir.Release()
               : -1;
}

void RememberTail(int fd, uid_t uid, const std::string& name) {
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        const std::lock_guard<std::mutex> hold(g_tailLock);
        g_tail = {uid, name, st.st_dev, st.st_ino};
    }
}

// The user's directory "<plain>.XXXXXX": the remembered one, else the first of the user's own by
// name, made when there is none.
int OpenOwnTail(int tmp, const std::string& plain, uid_t uid) {
    const int remembered = OpenRememberedTail(tmp, uid);
    if (remembered >= 0) {
        return remembered;
    }
    std::string tail = FirstOwnTail(tmp, plain, uid);
    if (tail.empty()) {
        std::string pattern = "/tmp/" + plain + ".XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            return -1;
        }
        // Another process of the user may have made one at the same moment: all take the
        // first by name.
        tail = FirstOwnTail(tmp, plain, uid);
    }
    const int fd = tail.empty() ? -1 : OpenOwnDir(tmp, tail.c_str(), uid);
    if (fd >= 0) {
        RememberTail(fd, uid, tail);
    }
    return fd;
}

// The user's directory in /tmp (see the header).
int OpenTmpDir(uid_t uid) {
    const KvUniqueFd tmp = OpenGuarded({"tmp"}, true);
    if (!tmp.Valid()) {
        return -1;
    }
    const std::string plain = SKF2_LOCK_DIR_PREFIX + std::to_string(uid);
    int fd = OpenOwnDir(tmp.Get(), plain.c_str(), uid);
    if (fd < 0 && mkdirat(tmp.Get(), plain.c_str(), 0700) == 0) {
        fd = OpenOwnDir(tmp.Get(), plain.c_str(), uid);
    }
    // The plain name is someone else's: a name no one can foresee, of the user's own.
    return fd >= 0 ? fd : OpenOwnTail(tmp.Get(), plain, uid);
}

}  // namespace

int Skf2OpenLockDir() {
    const uid_t uid = geteuid();
    int fd = OpenRuntimeDir(uid);
    if (fd < 0 && uid == 0) {
        fd = OpenGuarded({"run"}, false).Release();
    }
    return fd >= 0 ? fd : OpenTmpDir(uid);
}
