#include "platform/places/KvPlaceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/os/KvUniqueFd.h"

namespace {

constexpr mode_t kOthersMayUse = 077;

// Gives a nameless file its name; false with errno EEXIST when the name is taken.
bool LinkNameless(int fd, int dir, const char* name) {
    // Naming the descriptor through /proc needs no privilege (AT_EMPTY_PATH would).
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

bool KvPlaceFileFitButMode(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

bool KvPlaceFileFit(const struct stat& st) {
    return KvPlaceFileFitButMode(st) && (st.st_mode & kOthersMayUse) == 0;
}

int KvPlaceOpenFile(int dir, const char* name, int access) {
    KvUniqueFd fd(openat(dir, name, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        return -1;
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0 || !KvPlaceFileFit(st)) {
        errno = EPERM;
        return -1;
    }
    return fd.Release();
}

int KvPlaceMakeFile(int dir, const char* name, const std::function<bool(int fd)>& complete) {
    KvUniqueFd fd(openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, KV_PLACE_FILE_MODE));
    if (fd.Valid() && fchmod(fd.Get(), KV_PLACE_FILE_MODE) == 0 &&
        (!complete || complete(fd.Get())) && LinkNameless(fd.Get(), dir, name)) {
        return fd.Release();
    }
    if (complete || errno == EEXIST) {
        return -1;
    }
    // An empty file is whole: where no nameless file can be had or named (a file system without
    // them, as a home directory may be on; no /proc), it is made at its name.
    fd.Reset(
        openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, KV_PLACE_FILE_MODE));
    return fd.Valid() && fchmod(fd.Get(), KV_PLACE_FILE_MODE) == 0 ? fd.Release() : -1;
}
