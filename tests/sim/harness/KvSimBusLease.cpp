#include "KvSimBusLease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace KvSim {

namespace {

// Ranges 0 to 30: offsets 0 to 240, so bus 8 of the last range is 248.
constexpr int kRanges = 31;

// The user's lock directory, refused when someone else made it or it is not a directory.
bool LockDir(std::string* dir) {
    *dir = "/tmp/vtoken-buses." + std::to_string(getuid());
    mkdir(dir->c_str(), 0700);
    struct stat st {};
    return lstat(dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

}  // namespace

CKvSimBusLease::CKvSimBusLease() {
    std::string dir;
    if (!LockDir(&dir)) {
        return;
    }
    for (int range = 0; range < kRanges; ++range) {
        const std::string path = dir + "/" + std::to_string(range);
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            continue;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            offset_ = range * kBusesPerLease;
            return;
        }
        close(fd);
    }
}

CKvSimBusLease::~CKvSimBusLease() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

}  // namespace KvSim
