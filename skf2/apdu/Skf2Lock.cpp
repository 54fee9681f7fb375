#include "skf2/apdu/Skf2Lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "skf2/base/KvUniqueFd.h"
#include "skf2/base/Skf2Clock.h"
#include "skf2/apdu/Skf2LockDir.h"

namespace {

constexpr off_t kQueueByte = 0;
constexpr off_t kDeviceByte = 1;
// A waiter looks again after 1 ms, then ever less often, at most every 10 ms.
constexpr long kFirstPauseNs = 1000 * 1000;
constexpr long kLongestPauseNs = 10 * 1000 * 1000;

// Tries until `attempt` succeeds or the deadline has passed.
template <typename Attempt>
bool TryUntil(int64_t deadline, Attempt&& attempt) {
    long pause = kFirstPauseNs;
    while (!attempt()) {
        if (Skf2NowMs() >= deadline) {
            return false;
        }
        const timespec wait = {0, pause};
        nanosleep(&wait, nullptr);
        pause = std::min(pause * 2, kLongestPauseNs);
    }
    return true;
}

// Locks (F_WRLCK) or unlocks (F_UNLCK) one byte of the file for its open file description,
// without waiting.
bool LockByte(int fd, off_t at, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = at;
    range.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// The user's lock file, opened without creating it when it is there; -1 unless it is a regular
// file of the user's own.
int OpenOwnLockFile() {
    const KvUniqueFd dir(Skf2OpenLockDir());
    if (!dir.Valid()) {
        return -1;
    }
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    KvUniqueFd fd(openat(dir.Get(), SKF2_LOCK_NAME, flags));
    if (!fd.Valid() && errno == ENOENT) {
        fd = KvUniqueFd(openat(dir.Get(), SKF2_LOCK_NAME, flags | O_CREAT | O_EXCL, 0600));
        if (!fd.Valid() && errno == EEXIST) {
            fd = KvUniqueFd(openat(dir.Get(), SKF2_LOCK_NAME, flags));
        }
    }
    struct stat st {};
    return fd.Valid() && fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()
               ? fd.Release()
               : -1;
}

// "/tmp/zevoded" when it is a regular file of the user's or root's, else -1.
int OpenSharedLockFile() {
    KvUniqueFd fd(
        open(SKF2_SHARED_LOCK_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    return fd.Valid() && fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) &&
                   (st.st_uid == geteuid() || st.st_uid == 0)
               ? fd.Release()
               : -1;
}

}  // namespace

EnSkf2Hold CSkf2DeviceHold::Acquire(int waitMs) {
    Release();
    KvUniqueFd own(OpenOwnLockFile());
    if (!own.Valid()) {
        return EnSkf2Hold::kNoLockFile;
    }
    const int64_t deadline = Skf2NowMs() + waitMs;
    if (!TryUntil(deadline, [&] { return LockByte(own.Get(), kQueueByte, F_WRLCK); })) {
        return EnSkf2Hold::kBusy;
    }
    const bool device =
        TryUntil(deadline, [&] { return LockByte(own.Get(), kDeviceByte, F_WRLCK); });
    LockByte(own.Get(), kQueueByte, F_UNLCK);
    if (!device) {
        return EnSkf2Hold::kBusy;
    }
    KvUniqueFd shared(OpenSharedLockFile());
    if (shared.Valid() &&
        !TryUntil(deadline, [&] { return flock(shared.Get(), LOCK_EX | LOCK_NB) == 0; })) {
        LockByte(own.Get(), kDeviceByte, F_UNLCK);
        return EnSkf2Hold::kBusy;
    }
    own_ = own.Release();
    shared_ = shared.Release();
    return EnSkf2Hold::kHeld;
}

void CSkf2DeviceHold::Release() {
    // Unlocked explicitly: a child forked meanwhile shares the descriptions, and closing ours
    // alone would leave them locked.
    if (shared_ >= 0) {
        flock(shared_, LOCK_UN);
        close(shared_);
        shared_ = -1;
    }
    if (own_ >= 0) {
        LockByte(own_, kDeviceByte, F_UNLCK);
        close(own_);
        own_ = -1;
    }
}
