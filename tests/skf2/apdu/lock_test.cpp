// The driver-wide lock excludes other threads and other processes: while it is held, the
// lock file cannot be locked through another open of it, and afterwards it can.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Skf2Lock.h"

namespace {

// Whether the lock file could be locked right now through a descriptor of our own.
bool FileLockFree() {
    const int fd = open(SKF2_LOCK_FILE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// Whether the lock file becomes free within a few seconds: other programs on the machine that
// load the driver may hold it for a moment of their own.
bool FileLockFreed() {
    for (int i = 0; i < 1000; ++i) {
        if (FileLockFree()) {
            return true;
        }
        usleep(10000);
    }
    return false;
}

TEST(Skf2Lock, HeldLockExcludesOthersUntilReleased) {
    looplook();
    struct stat st;
    ASSERT_EQ(0, lstat(SKF2_LOCK_FILE, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_FALSE(FileLockFree());
    poolunlock();
    EXPECT_TRUE(FileLockFreed());
}

TEST(Skf2Lock, AnotherProcessWaitsForTheHolder) {
    int toParent[2], toChild[2];
    ASSERT_EQ(0, pipe(toParent));
    ASSERT_EQ(0, pipe(toChild));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        looplook();
        char c = 'L';
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1);
        poolunlock();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(1, read(toParent[0], &c, 1));
    EXPECT_FALSE(FileLockFree()) << "the child holds the lock";

    // A thread of ours asking for the lock gets it only once the child lets go.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        looplook();
        got = true;
        poolunlock();
    });
    c = 'G';
    ASSERT_EQ(1, write(toChild[1], &c, 1));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_TRUE(FileLockFreed());
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) {
        close(fd);
    }
}

TEST(Skf2Lock, ThreadsTakeTurns) {
    int inside = 0;
    int overlaps = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const CSkf2DriverLock hold;
                if (++inside != 1) {
                    ++overlaps;
                }
                --inside;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(0, overlaps);
}

}  // namespace
