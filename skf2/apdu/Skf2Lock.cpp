#include "skf2/apdu/Skf2Lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/os/KvUniqueFd.h"
#include "platform/places/KvPlaceFile.h"
#include "skf2/base/Skf2Clock.h"
#include "skf2/apdu/Skf2LockDir.h"

namespace {

constexpr off_t kQueueByte = 0;
constexpr off_t kDeviceByte = 1;
constexpr mode_t kOthersMayOpen = 0077;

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

// The user's lock file, made when the name is free; -1 unless it is fit (KvPlaceFile.h).
int OpenOwnLockFile() {
    const KvUniqueFd dir(Skf2OpenLockDir());
    if (!dir.Valid()) {
        return -1;
    }
    const int fd = KvPlaceOpenFile(dir.Get(), SKF2_LOCK_NAME, O_RDWR);
    if (fd >= 0 || errno != ENOENT) {
        return fd;
    }
    const int made = KvPlaceMakeFile(dir.Get(), SKF2_LOCK_NAME);
    return made >= 0 || errno != EEXIST ? made : KvPlaceOpenFile(dir.Get(), SKF2_LOCK_NAME, O_RDWR);
}

// How "/tmp/zevoded" is taken: flock needs only a descriptor, so anyone who may open the file
// may hold it. Only a file no other user can open is waited for; one that others may open is
// tried once and passed over while held, so that no one else decides whether the user's calls
// run or wait.
enum class EnShared { kNone, kWait, kTryOnce };

// "/tmp/zevoded" when it is a regular file of the user's or root's, else -1; `how` tells how it
// is taken.
int OpenSharedLockFile(EnShared* how) {
    *how = EnShared::kNone;
    KvUniqueFd fd(
        open(SKF2_SHARED_LOCK_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_uid != geteuid() && st.st_uid != 0)) {
        return -1;
    }
    const bool closed = st.st_uid == geteuid() && (st.st_mode & kOthersMayOpen) == 0;
    *how = closed ? EnShared::kWait : EnShared::kTryOnce;
    return fd.Release();
}

}  // namespace

EnSkf2Hold CSkf2DeviceHold::Acquire(int waitMs) {
    Release();
    KvUniqueFd own(OpenOwnLockFile());
    if (!own.Valid()) {
        return EnSkf2Hold::kNoLockFile;
    }
    const int64_t deadline = Skf2NowMs() + waitMs;
    if (!Skf2TryUntil(deadline, [&] { return LockByte(own.Get(), kQueueByte, F_WRLCK); })) {
        return EnSkf2Hold::kBusy;
    }
    const bool device =
        Skf2TryUntil(deadline, [&] { return LockByte(own.Get(), kDeviceByte, F_WRLCK); });
    LockByte(own.Get(), kQueueByte, F_UNLCK);
    if (!device) {
        return EnSkf2Hold::kBusy;
    }
    EnShared how = EnShared::kNone;
    KvUniqueFd shared(OpenSharedLockFile(&how));
    const auto take = [&] { return flock(shared.Get(), LOCK_EX | LOCK_NB) == 0; };
    if (how == EnShared::kWait && !Skf2TryUntil(deadline, take)) {
        LockByte(own.Get(), kDeviceByte, F_UNLCK);
        return EnSkf2Hold::kBusy;
    }
    if (how == EnShared::kTryOnce && !take()) {
        shared.Reset();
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
