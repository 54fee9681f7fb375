#include "Skf2Lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

std::mutex g_mutex;
int g_fd = -1;  // the lock file's descriptor while the lock is held, else -1

// Opens the lock file and waits for its exclusive lock; -1 when it cannot be opened or
// locked. The descriptor is the holder's own, so the lock also excludes the other threads of
// this process until the mutex below is theirs.
int LockFile() {
    const int fd = open(SKF2_LOCK_FILE, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void looplook() {
    const int fd = LockFile();
    g_mutex.lock();
    g_fd = fd;
}

void poolunlock() {
    const int fd = g_fd;
    g_fd = -1;
    g_mutex.unlock();
    if (fd != -1) {
        flock(fd, LOCK_UN);
        close(fd);
    }
}
