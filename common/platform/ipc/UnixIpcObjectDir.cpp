#include "platform/ipc/UnixIpcObjectDir.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/KvSafeStr.h"
#include "platform/os/KvUniqueFd.h"
#include "platform/places/KvPlaceTailDir.h"
#include "platform/places/KvUserPlaces.h"

namespace {

constexpr char kRuntimeSubdir[] = "com.korva.ipc";
constexpr char kShmDirPrefix[] = "com.korva.ipc.";
constexpr uint32_t kPathSize = 96;
// Room the user's objects need at the least: the device table, a few tokens' caches, the UI
// channel and the mutexes.
constexpr uint64_t kRoomNeeded = 4u << 20;

std::string PlainName(uid_t uid) {
    return kShmDirPrefix + std::to_string(uid);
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
    const bool inShm = uid == geteuid() && !KvPlaceFoundTailDir(uid).empty();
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
    const int fd = KvPlaceOpenTailDir(shm.Get(), PlainName(uid), uid, create, tighten, &name);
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
