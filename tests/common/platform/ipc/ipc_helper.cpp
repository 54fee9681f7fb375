// Helper program for the cross-process tests: each mode does one thing with the named
// objects, reports on standard output ("ready", "rc <hex>", ...) and, where it holds
// something, waits for a line on standard input before letting go.

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "KvCommon.h"
#include "KvEvent.h"
#include "KvMutex.h"
#include "KvShareMem.h"
#include "UnixShareDataManger.h"
#include "second_copy.h"

namespace {

void Say(const char* format, unsigned value) {
    std::printf(format, value);
    std::printf("\n");
    std::fflush(stdout);
}

void Ready() {
    std::printf("ready\n");
    std::fflush(stdout);
}

// Blocks until the test sends a line (or closes the pipe).
void AwaitGo() {
    std::string line;
    std::getline(std::cin, line);
}

int HoldMutex(const char* name) {
    BlkUnixMutexTag* m = nullptr;
    if (KvMutexCreate(name, &m) != KV_OK || KvMutexWait(m, -1) != KV_OK) {
        return 2;
    }
    Ready();
    AwaitGo();
    KvMutexRelease(m);
    KvMutexDestroy(m);
    return 0;
}

int TryMutex(const char* name, int ms) {
    BlkUnixMutexTag* m = nullptr;
    if (KvMutexCreate(name, &m) != KV_OK) {
        return 2;
    }
    Ready();
    const uint32_t rc = KvMutexWait(m, ms);
    Say("rc %08x", rc);
    if (rc == KV_OK) {
        KvMutexRelease(m);
    }
    KvMutexDestroy(m);
    return 0;
}

// Increments a counter in shared memory n times under the named mutex; the read and the
// write are apart so that a lock that does not exclude loses updates.
int Count(const char* mutexName, const char* shmName, int n) {
    BlkUnixMutexTag* m = nullptr;
    BlkUnixShmTag* shm = nullptr;
    void* data = nullptr;
    if (KvMutexCreate(mutexName, &m) != KV_OK || KvShareMemOpen(shmName, 4, &shm) != KV_OK ||
        KvShareMemGetData(shm, &data) != KV_OK) {
        return 2;
    }
    auto* counter = static_cast<volatile uint32_t*>(data);
    Ready();
    AwaitGo();
    for (int i = 0; i < n; ++i) {
        if (KvMutexWait(m, -1) != KV_OK) {
            return 3;
        }
        const uint32_t seen = *counter;
        sched_yield();
        *counter = seen + 1;
        if (KvMutexRelease(m) != KV_OK) {
            return 4;
        }
    }
    KvShareMemClose(shm);
    KvMutexDestroy(m);
    Say("done %u", 0);
    return 0;
}

int WaitEvent(const char* name, int ms) {
    BlkUnixEventTag* e = nullptr;
    int32_t created = -1;
    if (KvEventCreateEx(name, &created, &e) != KV_OK) {
        return 2;
    }
    Say("created %u", static_cast<unsigned>(created));
    Ready();
    Say("rc %08x", KvEventWait(e, ms));
    KvEventClose(e);
    return 0;
}

// Makes all three objects, holds the mutex and writes the memory; the test kills it.
int Crash(const char* name) {
    BlkUnixMutexTag* m = nullptr;
    BlkUnixShmTag* shm = nullptr;
    BlkUnixEventTag* e = nullptr;
    if (KvMutexCreate(name, &m) != KV_OK || KvMutexWait(m, -1) != KV_OK ||
        KvShareMemOpen(name, 64, &shm) != KV_OK ||
        KvShareMemWrite(shm, 0, "leftover", 8) != KV_OK || KvEventCreate(name, &e) != KV_OK ||
        KvEventSet(e) != KV_OK) {
        return 2;
    }
    Ready();
    for (;;) {
        pause();
    }
}

// Opens the three objects that the test made, reports each result, and closes on request.
int OpenHold(const char* name) {
    BlkUnixMutexTag* m = nullptr;
    BlkUnixShmTag* shm = nullptr;
    BlkUnixEventTag* e = nullptr;
    Say("mutex %08x", KvMutexOpen(name, &m));
    Say("shm %08x", KvShareMemOpen(name, 0, &shm));
    Say("event %08x", KvEventOpen(name, &e));
    Ready();
    AwaitGo();
    const bool closed = (m == nullptr || KvMutexDestroy(m) == KV_OK) &&
                        (shm == nullptr || KvShareMemClose(shm) == KV_OK) &&
                        (e == nullptr || KvEventClose(e) == KV_OK);
    return closed ? 0 : 3;
}

int GrowShm(const char* name, uint32_t size) {
    BlkUnixShmTag* shm = nullptr;
    const uint8_t mark = 0xAB;
    if (KvShareMemOpen(name, size, &shm) != KV_OK ||
        KvShareMemWrite(shm, size - 1, &mark, 1) != KV_OK) {
        return 2;
    }
    Ready();
    AwaitGo();
    return KvShareMemClose(shm) == KV_OK ? 0 : 3;
}

// Two copies of the library in one process: the second copy opening and closing the mutex
// that the first holds must not drop the first one's lock.
int TwoCopies(const char* name) {
    BlkUnixMutexTag* m = nullptr;
    if (KvCommonLibInit() != KV_OK || SecondCopyLibInit() != KV_OK ||
        KvMutexCreate(name, &m) != KV_OK || KvMutexWait(m, -1) != KV_OK ||
        SecondCopyOpenAndClose(name) != KV_OK) {
        return 2;
    }
    Say("copies %u", SecondCopyRegionCopies());
    Ready();
    AwaitGo();
    KvMutexRelease(m);
    KvMutexDestroy(m);
    SecondCopyLibRelease();
    return KvCommonLibRelease();
}

// Puts a region under this process's name as a dead process with our id would have left
// it, then uses the library as usual; the region must be replaced, not trusted.
int StaleRegion(const char* kind, const char* name, uint32_t deadPid) {
    char region[128];
    SHDataName(region, sizeof region);
    const int fd = shm_open(region, O_RDWR | O_CREAT | O_EXCL, 0600);
    BlkSHDataTag image{};
    if (std::strcmp(kind, "foreign") == 0) {
        image = {KV_SHDATA_MAGIC,
                 KV_SHDATA_IN_USE,
                 7,
                 0,
                 0x10,
                 static_cast<uint32_t>(getpid()),
                 0,
                 12345};
    } else {  // a maker that died while holding the spin word, before filling the region
        image.spin = deadPid;
    }
    if (fd < 0 || write(fd, &image, sizeof image) != static_cast<ssize_t>(sizeof image)) {
        return 2;
    }
    close(fd);
    BlkUnixMutexTag* m = nullptr;
    if (KvCommonLibInit() != KV_OK || KvMutexCreate(name, &m) != KV_OK ||
        KvMutexWait(m, 0) != KV_OK || KvMutexRelease(m) != KV_OK || KvMutexDestroy(m) != KV_OK ||
        KvCommonLibRelease() != KV_OK) {
        return 3;
    }
    const int again = shm_open(region, O_RDONLY, 0);
    if (again >= 0) {
        close(again);
        return 4;  // the last stop must remove the region
    }
    return 0;
}

// Uses a mutex without ever starting the library, then leaves through exit().
int Implicit(const char* name) {
    BlkUnixMutexTag* m = nullptr;
    if (KvMutexCreate(name, &m) != KV_OK || KvMutexDestroy(m) != KV_OK) {
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const char* a2 = argc > 2 ? argv[2] : "";
    const char* a3 = argc > 3 ? argv[3] : "0";
    const char* a4 = argc > 4 ? argv[4] : "0";
    if (mode == "implicit") {
        return Implicit(a2);
    }
    if (mode == "two-copies") {
        return TwoCopies(a2);
    }
    if (mode == "stale-region") {
        return StaleRegion(a2, a3, static_cast<uint32_t>(std::strtoul(a4, nullptr, 10)));
    }
    KvCommonLibInit();
    int rc = 1;
    if (mode == "noop") {
        rc = 0;
    } else if (mode == "hold-mutex") {
        rc = HoldMutex(a2);
    } else if (mode == "try-mutex") {
        rc = TryMutex(a2, std::atoi(a3));
    } else if (mode == "count") {
        rc = Count(a2, a3, std::atoi(a4));
    } else if (mode == "wait-event") {
        rc = WaitEvent(a2, std::atoi(a3));
    } else if (mode == "crash") {
        rc = Crash(a2);
    } else if (mode == "open-hold") {
        rc = OpenHold(a2);
    } else if (mode == "grow-shm") {
        rc = GrowShm(a2, static_cast<uint32_t>(std::strtoul(a3, nullptr, 10)));
    }
    KvCommonLibRelease();
    return rc;
}
