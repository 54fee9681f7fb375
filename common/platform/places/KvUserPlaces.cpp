/*
 * Reaches a user's directories by opening one path component at a time, each relative to the
 * descriptor of the directory before it. The walks for the runtime and home directories test each
 * parent's owner and mode on its open descriptor before going below it, so a path is never looked
 * up twice. The functions for a user's own directory start instead from a parent the caller has
 * opened, and tell a free name from an unfit one through errno.
 */
#include "platform/places/KvUserPlaces.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/KvUniqueFd.h"

namespace {

constexpr mode_t kOwnDirMode = 0700;
constexpr mode_t kOthersMayWrite = 0022;

// A directory above the user's own: only root may change its entries, or, when others may write
// into it, its sticky bit keeps them from renaming or removing entries they do not own.
bool RootGuarded(int fd, bool stickyAllowed) {
    struct stat st {};
    // Mode 0755 passes either way; 1777 passes only with stickyAllowed, and 0777 never does.
    return fstat(fd, &st) == 0 && st.st_uid == 0 &&
           ((st.st_mode & kOthersMayWrite) == 0 || (stickyAllowed && (st.st_mode & S_ISVTX) != 0));
}

// The components of an absolute path without links ("/home/u" -> {"home", "u"}).
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 1;
    while (at < path.size()) {
        const size_t end = path.find('/', at);
        const size_t stop = end == std::string::npos ? path.size() : end;
        // Doubled or trailing slashes give empty parts, which are dropped; "/" and "" both yield
        // an empty list.
        if (stop > at) {
            parts.push_back(path.substr(at, stop - at));
        }
        at = stop + 1;
    }
    return parts;
}

// The home directory the user database gives `uid`, its links resolved; "" when there is none.
std::string HomePath(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    // The entry's strings live in this buffer, so it must outlast the use of pw_dir; an entry too
    // big for it counts as no home.
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return "";
    }
    char resolved[PATH_MAX];
    // Links are resolved here because the later walk refuses them in every component.
    return realpath(found->pw_dir, resolved) == nullptr ? "" : std::string(resolved);
}

}  // namespace

int KvPlaceOpenDirAt(int parent, const char* name) {
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int KvPlaceOpenGuarded(std::initializer_list<const char*> components, bool stickyLast) {
    KvUniqueFd dir(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const char* component : components) {
        if (!dir.Valid() || !RootGuarded(dir.Get(), false)) {
            return -1;
        }
        // The child is opened through the old descriptor before the assignment replaces it.
        dir = KvUniqueFd(KvPlaceOpenDirAt(dir.Get(), component));
    }
    return dir.Valid() && RootGuarded(dir.Get(), stickyLast) ? dir.Release() : -1;
}

int KvPlaceOpenRuntimeDir(uid_t uid) {
    const KvUniqueFd users(KvPlaceOpenGuarded({"run", "user"}, false));
    const std::string name = std::to_string(uid);
    struct stat st {};
    // Looked at before it is opened: one closed to its owner is there all the same.
    if (!users.Valid() || fstatat(users.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) {
        errno = ENOENT;
        return -1;
    }
    KvUniqueFd dir(KvPlaceOpenDirAt(users.Get(), name.c_str()));
    struct stat opened {};
    // The name was examined and opened in two steps; equal device and inode numbers show that both
    // met the same directory.
    if (!dir.Valid() || fstat(dir.Get(), &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino) {
        errno = EACCES;
        return -1;
    }
    return dir.Release();
}

int KvPlaceOpenHomeDir(uid_t uid) {
    const std::vector<std::string> parts = Components(HomePath(uid));
    if (parts.empty()) {
        return -1;
    }
    KvUniqueFd dir(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // For /home/u this tests "/" and "/home" as root's; "u" itself is tested after the loop,
    // against uid.
    for (const std::string& part : parts) {
        if (!dir.Valid() || !RootGuarded(dir.Get(), false)) {
            return -1;
        }
        dir = KvUniqueFd(KvPlaceOpenDirAt(dir.Get(), part.c_str()));
    }
    struct stat st {};
    return dir.Valid() && fstat(dir.Get(), &st) == 0 && st.st_uid == uid &&
                   (st.st_mode & kOthersMayWrite) == 0
               ? dir.Release()
               : -1;
}

int KvPlaceOpenOwnDir(int parent, const char* name, uid_t uid, bool tighten) {
    KvUniqueFd dir(KvPlaceOpenDirAt(parent, name));
    if (!dir.Valid()) {
        // A link or a plain file fails with other codes, folded into EPERM; KvPlaceMakeOwnDir
        // creates only on ENOENT.
        errno = errno == ENOENT ? ENOENT : EPERM;
        return -1;
    }
    struct stat st {};
    // The owner is compared first, so fchmod is reached only for uid's own directory.
    if (fstat(dir.Get(), &st) != 0 || st.st_uid != uid ||
        ((st.st_mode & 0777) != kOwnDirMode && (!tighten || fchmod(dir.Get(), kOwnDirMode) != 0))) {
        errno = EPERM;
        return -1;
    }
    return dir.Release();
}

int KvPlaceMakeOwnDir(int parent, const char* name, uid_t uid) {
    const int fd = KvPlaceOpenOwnDir(parent, name, uid, true);
    if (fd >= 0 || errno != ENOENT) {
        return fd;
    }
    // EEXIST means another process made the name since the first open; the open below judges it.
    // That open also restores 0700 if the umask took bits away, as 0200 would leave 0500.
    if (mkdirat(parent, name, kOwnDirMode) != 0 && errno != EEXIST) {
        return -1;
    }
    return KvPlaceOpenOwnDir(parent, name, uid, true);
}
