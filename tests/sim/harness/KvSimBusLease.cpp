#include "KvSimBusLease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace KvSim {

namespace {

// Few ranges on purpose: the token library never frees a device-table slot whose name is no
// longer seen (its 32 slots per product id are kept by name until reboot), so every range
// adds the names of the ports its tests plug. Three ranges of the seven port names tests give
// the token library, and the shared buses, stay within the table. Leased ranges start at bus 9:
// buses 1 to 8 stay for daemons that lease nothing (a fourth at once, one run by hand, one of a
// tree without leases), which share them as every daemon did before.
constexpr int kRanges = 3;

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
            offset_ = (range + 1) * kBusesPerLease;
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
