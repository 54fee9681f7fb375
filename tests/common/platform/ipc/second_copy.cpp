/*
 * Forwards library start, stop and a mutex open-and-close to the library copy linked into this
 * object, and reads the process's region file directly, so a test can see how two copies in one
 * process interact.
 */
#include "second_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/ipc/KvCommon.h"
#include "platform/ipc/KvMutex.h"
#include "platform/ipc/UnixShareDataManger.h"

uint32_t SecondCopyLibInit() {
    return KvCommonLibInit();
}

uint32_t SecondCopyLibRelease() {
    return KvCommonLibRelease();
}

uint32_t SecondCopyOpenAndClose(const char* name) {
    BlkUnixMutexTag* m = nullptr;
    uint32_t rc = KvMutexCreate(name, &m);
    return rc != KV_OK ? rc : KvMutexDestroy(m);
}

uint32_t SecondCopyRegionCopies() {
    char name[128];
    SHDataName(name, sizeof name);
    const int dir = UnixIpcOpenObjectDir(false);
    const int fd = dir < 0 ? -1 : openat(dir, name, O_RDONLY);
    if (dir >= 0) {
        close(dir);
    }
    if (fd < 0) {
        return 0;
    }
    BlkSHDataTag region{};
    const ssize_t n = pread(fd, &region, sizeof region, 0);
    close(fd);
    // A short read gives 0, the same answer as a missing region, never a count from a partly
    // filled struct.
    return n == static_cast<ssize_t>(sizeof region) ? region.copies : 0;
}
