// The SKF layer across fork(): a child never tears down what it inherited, and it is not
// locked out by a process lock its parent held at the fork.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "FakeSlotClient.h"
#include "KvTestWait.h"
#include "slot/skf/SkfHandles.h"
#include "slot/skf/SkfInit.h"

namespace {

// Runs `child` in a forked process with the slot client's stop reported on a pipe; returns the
// bytes the child wrote there and its exit status.
template <typename Child>
std::string RunChild(Child child, int* status) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // A child stuck on a lock dies instead of hanging the suite.
        alarm(60 * kvtest::TimeScale());
        Fake().finalFd = fds[1];
        child();
        exit(0);  // runs the library's destructor, as an unload would
    }
    close(fds[1]);
    std::string got;
    char buf[16];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        got.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    EXPECT_EQ(waitpid(pid, status, 0), pid);
    return got;
}

TEST(SkfFork, AChildLeavesTheInheritedLayerAlone) {
    ASSERT_EQ(SkfInitialize(), 0u);
    int status = 0;
    EXPECT_EQ(RunChild([] {}, &status), "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The same pipe sees a stop that the child asks for itself.
    EXPECT_EQ(RunChild([] { SkfFinalize(); }, &status), "F");
    EXPECT_TRUE(SkfHandlesReady());
    SkfFinalize();
}

TEST(SkfFork, AChildTakesBackAProcessLockItsParentHeld) {
    SkfProcessLock();
    int status = 0;
    RunChild(
        [] {
            const uint32_t rc = SkfInitialize();
            exit(rc == 0 && SkfHandlesReady() ? 0 : 1);
        },
        &status);
    SkfProcessUnlock();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
