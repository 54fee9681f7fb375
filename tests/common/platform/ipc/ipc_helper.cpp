// Helper program for the cross-process tests: each mode does one thing with the named
// objects, reports on standard output ("ready", "rc <hex>", ...) and, where it holds
// something, waits for a line on standard input before letting go.

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/ipc/KvCommon.h"
#include "platform/ipc/KvEvent.h"
#include "platform/ipc/KvMutex.h"
#include "platform/ipc/KvShareMem.h"
#include "platform/ipc/UnixEvent.h"
#include "platform/ipc/UnixIpcObjectDir.h"
#include "platform/ipc/UnixLockWait.h"
#include "platform/ipc/UnixShareDataManger.h"
#include "lockout_runner.h"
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

// A counter in shared memory that the processes of a test bump under the mutex.
volatile uint32_t* OpenCounter(const char* shmName, BlkUnixShmTag** shm) {
    void* data = nullptr;
    if (KvShareMemOpen(shmName, 4, shm) != KV_OK || KvShareMemGetData(*shm, &data) != KV_OK) {
        return nullptr;
    }
    return static_cast<volatile uint32_t*>(data);
}

// Holds the mutex; told to, lets go and at once takes it again `rounds` times, bumping the
// counter at each take back, says "retaken" and lets go when told.
int HoldRetake(const char* name, const char* shmName, int rounds) {
    BlkUnixMutexTag* m = nullptr;
    BlkUnixShmTag* shm = nullptr;
    volatile uint32_t* counter = OpenCounter(shmName, &shm);
    if (counter == nullptr || KvMutexCreate(name, &m) != KV_OK || KvMutexWait(m, -1) != KV_OK) {
        return 2;
    }
    Ready();
    AwaitGo();
    for (int i = 0; i < rounds; ++i) {
        if (KvMutexRelease(m) != KV_OK || KvMutexWait(m, -1) != KV_OK) {
            return 3;
        }
        *counter = *counter + 1;
    }
    Say("retaken %u", 1);
    AwaitGo();
    KvMutexRelease(m);
    KvMutexDestroy(m);
    KvShareMemClose(shm);
    return 0;
}

// Takes the mutex with one try and, when it got it, holds it until told.
int GrabMutex(const char* name) {
    BlkUnixMutexTag* m = nullptr;
    if (KvMutexCreate(name, &m) != KV_OK) {
        return 2;
    }
    const uint32_t rc = KvMutexWait(m, 0);
    Say("rc %08x", rc);
    if (rc == KV_OK) {
        AwaitGo();
        KvMutexRelease(m);
    }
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

// Increments a counter in shared memory n times under the named mutex, as fast as it can; with
// `yieldInHold` the read and the write are apart, so that a lock that does not exclude loses
// updates. Says the most holds of others it waited through for one take, over the takes during
// which it was never preempted and which took less than a slice of the wait ("most <n> of
// <takes>"): a process preempted before its first try of a take has not asked for the mutex yet,
// and nothing can keep others from holding it meanwhile; a wait that ran out a whole slice left
// the line (UnixLockWait.h).
int Count(const char* mutexName, const char* shmName, int n, bool yieldInHold) {
    BlkUnixMutexTag* m = nullptr;
    BlkUnixShmTag* shm = nullptr;
    volatile uint32_t* counter = OpenCounter(shmName, &shm);
    if (counter == nullptr || KvMutexCreate(mutexName, &m) != KV_OK) {
        return 2;
    }
    Ready();
    AwaitGo();
    uint32_t most = 0;
    uint32_t counted = 0;
    for (int i = 0; i < n; ++i) {
        rusage before{};
        getrusage(RUSAGE_THREAD, &before);
        const uint32_t start = *counter;
        const auto asked = std::chrono::steady_clock::now();
        if (KvMutexWait(m, -1) != KV_OK) {
            return 3;
        }
        const uint32_t seen = *counter;
        const bool withinSlice = std::chrono::steady_clock::now() - asked <
                                 std::chrono::milliseconds(KV_LOCK_WAIT_SLICE_MS);
        if (yieldInHold) {
            sched_yield();
        }
        *counter = seen + 1;
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        if (KvMutexRelease(m) != KV_OK) {
            return 4;
        }
        if (after.ru_nivcsw == before.ru_nivcsw && withinSlice) {
            most = std::max(most, seen - start);
            ++counted;
        }
    }
    KvShareMemClose(shm);
    KvMutexDestroy(m);
    std::printf("most %u of %u\n", most, counted);
    std::fflush(stdout);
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

// Holds a mark of the memory; "release" lets go of it (and says ready again), any other line ends
// the process with the memory closed.
int MarkShm(const char* name, uint32_t mark) {
    BlkUnixShmTag* shm = nullptr;
    if (KvShareMemOpen(name, 64, &shm) != KV_OK || UnixShmMarkHold(shm, mark, true) != KV_OK) {
        return 2;
    }
    Ready();
    std::string line;
    if (std::getline(std::cin, line) && line == "release") {
        if (UnixShmMarkHold(shm, mark, false) != KV_OK) {
            return 3;
        }
        Ready();
        AwaitGo();
    }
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
    const int dir = UnixIpcOpenObjectDir(true);
    const int fd = openat(dir, region, O_RDWR | O_CREAT | O_EXCL, 0600);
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
    const int again = openat(dir, region, O_RDONLY);
    close(dir);
    if (again >= 0) {
        close(again);
        return 4;  // the last stop must remove the region
    }
    return 0;
}

int EventKey(const char* name) {
    uint32_t key = 0;
    const uint32_t rc = UnixEventKey(name, true, &key);
    Say(rc == KV_OK ? "key %08x" : "rc %08x", rc == KV_OK ? key : rc);
    return 0;
}

int CreateEvent(const char* name) {
    BlkUnixEventTag* e = nullptr;
    const uint32_t rc = KvEventCreate(name, &e);
    Say("rc %08x", rc);
    return rc == KV_OK && KvEventClose(e) != KV_OK ? 3 : 0;
}

int CreateMutex(const char* name) {
    BlkUnixMutexTag* m = nullptr;
    const uint32_t rc = KvMutexCreate(name, &m);
    Say("rc %08x", rc);
    return rc == KV_OK && KvMutexDestroy(m) != KV_OK ? 3 : 0;
}

// Another user's attack: makes an event-shaped set under the victim's key, marks it in use
// and hands it over to the victim, keeping the maker's rights. Removes it when told.
int PlantEvent(uint32_t key, uid_t victim) {
    const int id = semget(static_cast<key_t>(key), 3, IPC_CREAT | IPC_EXCL | 0600);
    sembuf init[2] = {{0, 0, IPC_NOWAIT}, {1, 1, 0}};
    semid_ds ds{};
    if (id < 0 || semop(id, init, 2) != 0 || semctl(id, 0, IPC_STAT, &ds) != 0) {
        Say("planted %u", 0);
        return 2;
    }
    ds.sem_perm.uid = victim;
    ds.sem_perm.gid = victim;
    ds.sem_perm.mode = 0600;
    const bool handed = semctl(id, 0, IPC_SET, &ds) == 0;
    Say("planted %u", handed ? 1 : 0);
    AwaitGo();
    semctl(id, 0, IPC_RMID);
    return handed ? 0 : 2;
}

// Another user's attack on a directory: moving it away and putting a file into it. Reports
// errno of each (0: it worked, and is undone).
int MoveDir(const std::string& dir) {
    const std::string moved = dir + ".moved";
    const int renamed = rename(dir.c_str(), moved.c_str()) == 0 ? 0 : errno;
    if (renamed == 0) {
        rename(moved.c_str(), dir.c_str());
    }
    Say("rename %u", static_cast<unsigned>(renamed));
    const std::string planted = dir + "/mtx.planted";
    const int fd = open(planted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    Say("plant %u", static_cast<unsigned>(fd >= 0 ? 0 : errno));
    if (fd >= 0) {
        close(fd);
        unlink(planted.c_str());
    }
    return 0;
}

// Reports this process's region name while the library runs.
int Region() {
    char region[128] = {};
    SHDataName(region, sizeof region);
    std::printf("region %s\n", region);
    std::fflush(stdout);
    AwaitGo();
    return 0;
}

// Makes and closes shared memory over and over until killed, so that a kill lands at any
// point of the creation.
int CreateLoop(const char* name) {
    Ready();
    for (;;) {
        BlkUnixShmTag* shm = nullptr;
        if (KvShareMemOpen(name, 4096, &shm) != KV_OK || KvShareMemClose(shm) != KV_OK) {
            return 2;
        }
    }
}

bool SwitchUser(uid_t uid) {
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

// Makes one object of each kind, as a program does when it starts; 0 when all were had.
int UseAll(const char* name) {
    BlkUnixMutexTag* m = nullptr;
    BlkUnixShmTag* shm = nullptr;
    BlkUnixEventTag* e = nullptr;
    const bool made = KvMutexCreate(name, &m) == KV_OK && KvShareMemOpen(name, 64, &shm) == KV_OK &&
                      KvEventCreate(name, &e) == KV_OK;
    const bool closed = (m == nullptr || KvMutexDestroy(m) == KV_OK) &&
                        (shm == nullptr || KvShareMemClose(shm) == KV_OK) &&
                        (e == nullptr || KvEventClose(e) == KV_OK);
    return made && closed ? 0 : 2;
}

// Starts the library once told to, so that many such processes start at once, and reports the
// object directory they use.
int StartedDir(const char* name) {
    Ready();
    AwaitGo();
    char dir[256] = {};
    const bool used = KvCommonLibInit() == KV_OK && UseAll(name) == 0 &&
                      UnixIpcObjectDirPath(geteuid(), dir, sizeof dir) == KV_OK;
    std::printf("dir %s\n", used ? dir : "none");
    std::fflush(stdout);
    KvCommonLibRelease();
    return used ? 0 : 2;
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
    // "as <uid> <mode> ..." runs the mode as that user.
    if (argc > 3 && std::strcmp(argv[1], "as") == 0) {
        if (!SwitchUser(static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10)))) {
            Say("cannot switch user %u", 0);
            return 5;
        }
        argv += 2;
        argc -= 2;
    }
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
    if (mode == "lockout") {
        return RunLockout(argc, argv);
    }
    if (mode == "started-dir") {
        return StartedDir(a2);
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
    } else if (mode == "hold-retake") {
        rc = HoldRetake(a2, a3, std::atoi(a4));
    } else if (mode == "grab-mutex") {
        rc = GrabMutex(a2);
    } else if (mode == "take-turns") {
        rc = Count(a2, a3, std::atoi(a4), false);
    } else if (mode == "try-mutex") {
        rc = TryMutex(a2, std::atoi(a3));
    } else if (mode == "count") {
        rc = Count(a2, a3, std::atoi(a4), true);
    } else if (mode == "wait-event") {
        rc = WaitEvent(a2, std::atoi(a3));
    } else if (mode == "crash") {
        rc = Crash(a2);
    } else if (mode == "open-hold") {
        rc = OpenHold(a2);
    } else if (mode == "key") {
        rc = EventKey(a2);
    } else if (mode == "create-event") {
        rc = CreateEvent(a2);
    } else if (mode == "use-all") {
        rc = UseAll(a2);
    } else if (mode == "create-mutex") {
        rc = CreateMutex(a2);
    } else if (mode == "plant-event") {
        rc = PlantEvent(static_cast<uint32_t>(std::strtoul(a2, nullptr, 16)),
                        static_cast<uid_t>(std::strtoul(a3, nullptr, 10)));
    } else if (mode == "region") {
        rc = Region();
    } else if (mode == "move-dir") {
        rc = MoveDir(a2);
    } else if (mode == "create-loop") {
        rc = CreateLoop(a2);
    } else if (mode == "grow-shm") {
        rc = GrowShm(a2, static_cast<uint32_t>(std::strtoul(a3, nullptr, 10)));
    } else if (mode == "mark-shm") {
        rc = MarkShm(a2, static_cast<uint32_t>(std::strtoul(a3, nullptr, 10)));
    }
    KvCommonLibRelease();
    return rc;
}
