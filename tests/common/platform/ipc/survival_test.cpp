// Objects and processes that outlive their users: crashed holders, stale objects, and the
// per-process region that lets every copy of the library in a process share one registry.

#include <fcntl.h>
#include <sched.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/ipc/KvEvent.h"
#include "platform/ipc/KvMutex.h"
#include "platform/ipc/KvShareMem.h"
#include "platform/ipc/UnixShareDataManger.h"
#include "ipc_fixture.h"

namespace {

using kvtest::Helper;
using kvtest::UniqueName;

using SurvivalTest = IpcTest;

TEST_F(SurvivalTest, ObjectsOfCrashedProcessAreTakenOver) {
    const std::string name = UniqueName("crashed");
    {
        Helper crasher({"crash", name});
        ASSERT_EQ("", crasher.Expect("ready"));
        crasher.Kill();
    }
    // Files and set stay behind, but nobody uses them: plain opens refuse them.
    EXPECT_TRUE(kvtest::PathExists(kvtest::MutexFilePath(name)));
    EXPECT_TRUE(kvtest::PathExists(kvtest::ShmFilePath(name)));
    EXPECT_TRUE(kvtest::SemaphoreKeyListed(kvtest::EventKey(name)));
    BlkUnixMutexTag* m = nullptr;
    BlkUnixShmTag* shm = nullptr;
    BlkUnixEventTag* e = nullptr;
    EXPECT_EQ(KV_ERR_NOT_EXIST, KvMutexOpen(name.c_str(), &m));
    EXPECT_EQ(KV_ERR_NOT_EXIST, KvShareMemOpen(name.c_str(), 0, &shm));
    EXPECT_EQ(KV_ERR_OPEN_FAILED, KvEventOpen(name.c_str(), &e));

    // Creators take them over: the mutex is free, the memory zeroed, the event fresh.
    int32_t created = -1;
    ASSERT_EQ(KV_OK, KvMutexCreateEx(name.c_str(), &created, &m));
    EXPECT_EQ(1, created);
    EXPECT_EQ(KV_OK, KvMutexWait(m, 0));
    EXPECT_EQ(KV_OK, KvMutexRelease(m));
    ASSERT_EQ(KV_OK, KvShareMemOpen(name.c_str(), 64, &shm));
    char content[8] = {1};
    ASSERT_EQ(KV_OK, KvShareMemRead(shm, 0, content, sizeof content));
    EXPECT_EQ(std::string(8, '\0'), std::string(content, 8));
    created = -1;
    ASSERT_EQ(KV_OK, KvEventCreateEx(name.c_str(), &created, &e));
    EXPECT_EQ(1, created);
    EXPECT_EQ(KV_ERR_TIMEOUT, KvEventWait(e, 0));  // the dead process's signal is gone

    EXPECT_EQ(KV_OK, KvMutexDestroy(m));
    EXPECT_EQ(KV_OK, KvShareMemClose(shm));
    EXPECT_EQ(KV_OK, KvEventClose(e));
    EXPECT_FALSE(kvtest::PathExists(kvtest::MutexFilePath(name)));
    EXPECT_FALSE(kvtest::PathExists(kvtest::ShmFilePath(name)));
    EXPECT_FALSE(kvtest::SemaphoreKeyListed(kvtest::EventKey(name)));
}

// A creator killed after making the file and before sizing it (as a creator that made files
// in place could be) leaves an empty file that nobody holds: creators take it over, plain
// opens refuse it.
TEST_F(SurvivalTest, EmptyFileOfAKilledCreatorIsTakenOver) {
    const std::string name = UniqueName("empty");
    for (const std::string& path : {kvtest::MutexFilePath(name), kvtest::ShmFilePath(name)}) {
        const pid_t creator = fork();
        ASSERT_GE(creator, 0);
        if (creator == 0) {
            open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            raise(SIGKILL);
        }
        ASSERT_EQ(128 + SIGKILL, kvtest::WaitChild(creator, kvtest::kHelperWaitMs));
        ASSERT_TRUE(kvtest::PathExists(path));
    }
    BlkUnixMutexTag* m = nullptr;
    BlkUnixShmTag* shm = nullptr;
    EXPECT_EQ(KV_ERR_NOT_EXIST, KvMutexOpen(name.c_str(), &m));
    EXPECT_EQ(KV_ERR_NOT_EXIST, KvShareMemOpen(name.c_str(), 0, &shm));
    int32_t created = 0;
    ASSERT_EQ(KV_OK, KvMutexCreateEx(name.c_str(), &created, &m));
    EXPECT_EQ(1, created);
    EXPECT_EQ(KV_OK, KvMutexWait(m, 0));
    EXPECT_EQ(KV_OK, KvMutexRelease(m));
    ASSERT_EQ(KV_OK, KvShareMemOpen(name.c_str(), 64, &shm));
    uint32_t size = 0;
    EXPECT_EQ(KV_OK, KvShareMemGetSize(shm, &size));
    EXPECT_EQ(64u, size);
    EXPECT_EQ(KV_OK, KvMutexDestroy(m));
    EXPECT_EQ(KV_OK, KvShareMemClose(shm));
    EXPECT_FALSE(kvtest::PathExists(kvtest::MutexFilePath(name)));
    EXPECT_FALSE(kvtest::PathExists(kvtest::ShmFilePath(name)));
}

// However often a creator is killed, and wherever in its work, the name stays usable: an
// object appears under its name only complete.
TEST_F(SurvivalTest, CreatorKilledAtAnyPointLeavesTheNameUsable) {
    const std::string name = UniqueName("killed-creator");
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        {
            Helper creator({"create-loop", name});
            ASSERT_EQ("", creator.Expect("ready"));
            for (int spin = 0; spin < round * 50; ++spin) {
                sched_yield();  // lets the kill land at different points of the loop
            }
            creator.Kill();
        }
        struct stat st {};
        if (stat(kvtest::ShmFilePath(name).c_str(), &st) == 0) {
            EXPECT_EQ(4096, st.st_size) << "an incomplete object is in place";
        }
        BlkUnixShmTag* shm = nullptr;
        ASSERT_EQ(KV_OK, KvShareMemOpen(name.c_str(), 4096, &shm));
        EXPECT_EQ(KV_OK, KvShareMemClose(shm));
        EXPECT_FALSE(kvtest::PathExists(kvtest::ShmFilePath(name)));
    }
}

TEST_F(SurvivalTest, LastCloseRemovesFilesWhicheverProcessClosesLast) {
    for (bool helperLast : {false, true}) {
        SCOPED_TRACE(helperLast ? "helper closes last" : "test closes last");
        const std::string name = UniqueName("files");
        BlkUnixMutexTag* m = nullptr;
        BlkUnixShmTag* shm = nullptr;
        ASSERT_EQ(KV_OK, KvMutexCreate(name.c_str(), &m));
        ASSERT_EQ(KV_OK, KvShareMemOpen(name.c_str(), 32, &shm));
        Helper other({"open-hold", name});
        EXPECT_EQ("00000000", other.Expect("mutex "));
        EXPECT_EQ("00000000", other.Expect("shm "));
        ASSERT_EQ("", other.Expect("ready"));
        auto closeOurs = [&] {
            EXPECT_EQ(KV_OK, KvMutexDestroy(m));
            EXPECT_EQ(KV_OK, KvShareMemClose(shm));
        };
        if (helperLast) {
            closeOurs();
            EXPECT_TRUE(kvtest::PathExists(kvtest::MutexFilePath(name)));
            EXPECT_TRUE(kvtest::PathExists(kvtest::ShmFilePath(name)));
        }
        other.Send("close");
        EXPECT_EQ(0, other.Wait());
        if (!helperLast) {
            EXPECT_TRUE(kvtest::PathExists(kvtest::MutexFilePath(name)));
            closeOurs();
        }
        EXPECT_FALSE(kvtest::PathExists(kvtest::MutexFilePath(name)));
        EXPECT_FALSE(kvtest::PathExists(kvtest::ShmFilePath(name)));
    }
}

TEST_F(SurvivalTest, SecondLibraryCopyInProcessSharesRegistry) {
    const std::string name = UniqueName("copies");
    Helper both({"two-copies", name});
    const pid_t bothPid = both.pid();
    EXPECT_EQ("2", both.Expect("copies "));
    ASSERT_EQ("", both.Expect("ready"));
    // The second copy opened and closed the mutex; the first copy's lock must still hold.
    BlkUnixMutexTag* m = nullptr;
    ASSERT_EQ(KV_OK, KvMutexCreate(name.c_str(), &m));
    EXPECT_EQ(KV_ERR_TIMEOUT, KvMutexWait(m, 0));
    both.Send("done");
    EXPECT_EQ(0, both.Wait());
    EXPECT_EQ(KV_OK, KvMutexWait(m, 0));
    EXPECT_EQ(KV_OK, KvMutexRelease(m));
    EXPECT_EQ(KV_OK, KvMutexDestroy(m));
    EXPECT_FALSE(kvtest::RegionExists(kvtest::HelperRegionName(bothPid)));
}

TEST_F(SurvivalTest, StaleRegionOfSameProcessIdIsRebuilt) {
    // The id of a process that has ended, as a spin-word holder that can never let go.
    pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) {
        _exit(0);
    }
    ASSERT_EQ(dead, waitpid(dead, nullptr, 0));
    for (const char* kind : {"foreign", "dead-spin"}) {
        SCOPED_TRACE(kind);
        Helper h({"stale-region", kind, UniqueName("stale"), std::to_string(dead)});
        EXPECT_EQ(0, h.Wait());
    }
}

TEST_F(SurvivalTest, RegionsOfDeadProcessesAreSweptAndExitLeavesNone) {
    pid_t killedPid = -1;
    const std::string name = UniqueName("swept");
    {
        Helper victim({"hold-mutex", name});
        ASSERT_EQ("", victim.Expect("ready"));
        killedPid = victim.pid();
        EXPECT_TRUE(kvtest::RegionExists(kvtest::HelperRegionName(killedPid)));
        victim.Kill();
    }
    EXPECT_TRUE(kvtest::RegionExists(kvtest::HelperRegionName(killedPid)));
    // A process that uses the objects without starting the library leaves no region either.
    Helper implicit({"implicit", UniqueName("implicit")});
    const pid_t implicitPid = implicit.pid();
    EXPECT_EQ(0, implicit.Wait());
    EXPECT_FALSE(kvtest::RegionExists(kvtest::HelperRegionName(killedPid)));
    EXPECT_FALSE(kvtest::RegionExists(kvtest::HelperRegionName(implicitPid)));
    // The killed holder's mutex file is stale; taking it over and closing it removes it.
    BlkUnixMutexTag* m = nullptr;
    int32_t created = 0;
    ASSERT_EQ(KV_OK, KvMutexCreateEx(name.c_str(), &created, &m));
    EXPECT_EQ(1, created);
    EXPECT_EQ(KV_OK, KvMutexDestroy(m));
}

TEST(LibraryStart, ReferenceCountedStartAndStop) {
    char region[128];
    SHDataName(region, sizeof region);
    auto regionCopies = [&]() -> int {
        const int fd = open((kvtest::UserDir(geteuid()) + "/" + region).c_str(), O_RDONLY);
        if (fd < 0) {
            return -1;
        }
        BlkSHDataTag data{};
        const bool read = pread(fd, &data, sizeof data, 0) == static_cast<ssize_t>(sizeof data);
        close(fd);
        return read ? static_cast<int>(data.copies) : -1;
    };
    EXPECT_EQ(0xFFFFFFFFu, KvCommonLibRelease());
    EXPECT_EQ(-1, regionCopies());
    ASSERT_EQ(KV_OK, KvCommonLibInit());
    EXPECT_EQ(1, regionCopies());
    ASSERT_EQ(KV_OK, KvCommonLibInit());
    EXPECT_EQ(1, regionCopies());  // the second start did not attach again
    const std::string global = kvtest::ShmFilePath(KV_COMMON_GLOBAL_OBJECT);
    EXPECT_TRUE(kvtest::PathExists(global));
    ASSERT_EQ(KV_OK, KvCommonLibRelease());
    EXPECT_EQ(1, regionCopies());  // still started
    ASSERT_EQ(KV_OK, KvCommonLibRelease());
    EXPECT_EQ(-1, regionCopies());  // stopped exactly once: the region is gone
    EXPECT_EQ(0xFFFFFFFFu, KvCommonLibRelease());
    EXPECT_EQ(0x06030002u, KvCommonVersionNumber());
    EXPECT_STREQ("6.3.0.2", KvCommonVersion());
}

}  // namespace
