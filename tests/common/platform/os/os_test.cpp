/*
 * Checks the operating-system facts the platform layer reports against what Linux itself says:
 * process id, thread id, last error and kernel release are compared with getpid, pthread_self,
 * errno and uname. One test forks twice, and each process hands its verdict to its parent as an
 * exit code. The tick counts are checked across a sleep and by bracketing one reading between two
 * others.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/os/KvForkCheck.h"
#include "platform/os/KvOs.h"
#include "platform/os/LinuxGlobalApi.h"

namespace {

TEST(OsFacts, ProcessAndSystem) {
    uint32_t language = 9;
    EXPECT_EQ(KV_OK, KvOsGetLanguage(&language));
    EXPECT_EQ(0u, language);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvOsGetLanguage(nullptr));
    EXPECT_EQ(0u, KvOsProcRunInRemoteSession());
    EXPECT_EQ(1u, KvOsProcRunInActiveSession());
    EXPECT_EQ(1u, KvOsIs64Bit());
    EXPECT_EQ(static_cast<uint32_t>(getpid()), KvOsGetCurrentPid());
    EXPECT_EQ(static_cast<uint64_t>(pthread_self()), KvOsGetCurrentTid());
    errno = ENOENT;
    EXPECT_EQ(static_cast<uint32_t>(ENOENT), KvOsGetLastError());
}

// The process id is kept in memory: a child of fork (and its own child) must see its own id, and
// a fork check made in the parent must tell the child that it is a new process.
TEST(OsFacts, ForkedChildrenSeeTheirOwnProcessId) {
    KvForkCheck check;
    ASSERT_FALSE(check.InNewProcess());
    ASSERT_EQ(static_cast<uint32_t>(getpid()), KvOsGetCurrentPid());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: the first InNewProcess call reports the fork and takes note of the
        // new id, so the second must answer false.
        bool ok = KvOsGetCurrentPid() == static_cast<uint32_t>(getpid()) && check.InNewProcess() &&
                  !check.InNewProcess();
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            // The child's check has already settled on the child's id, so a true answer here can
            // come only from the second fork.
            _exit(KvOsGetCurrentPid() == static_cast<uint32_t>(getpid()) && check.InNewProcess()
                      ? 0
                      : 1);
        }
        int status = 0;
        ok = ok && grandchild > 0 && waitpid(grandchild, &status, 0) == grandchild &&
             WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // _exit skips the exit handlers and stream buffers inherited from the parent, which would
        // otherwise run or be flushed twice.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(static_cast<uint32_t>(getpid()), KvOsGetCurrentPid());
    EXPECT_FALSE(check.InNewProcess());
}

TEST(OsFacts, KernelVersionMatchesRelease) {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    ASSERT_EQ(KV_OK, KvOsGetVersionNumber(&major, &minor, &patch));
    EXPECT_EQ(KV_OK, KvOsGetVersionNumber(nullptr, nullptr, nullptr));
    utsname names{};
    ASSERT_EQ(0, uname(&names));
    char prefix[64];
    // A release such as "5.15.0-generic" has to begin with "5.15".
    std::snprintf(prefix, sizeof prefix, "%u.%u", major, minor);
    EXPECT_EQ(0, std::strncmp(names.release, prefix, std::strlen(prefix))) << names.release;
    EXPECT_GE(major, 3u);
}

TEST(OsFacts, TickCountsAdvanceWithSleep) {
    const uint64_t start = KvOsGetTickCount64();
    EXPECT_EQ(0u, KvOsSleep(15));
    const uint64_t end = KvOsGetTickCount64();
    EXPECT_GE(end - start, 15u);
    // The 32-bit count is the 64-bit one cut: it lies between two 64-bit readings.
    const uint64_t before = KvOsGetTickCount64();
    const uint32_t narrow = KvOsGetTickCount();
    const uint64_t after = KvOsGetTickCount64();
    // Both differences are taken in 32 bits, so a wrap does no harm: with before at 0xFFFFFFFF and
    // narrow at 1, the left side is 2.
    EXPECT_LE(static_cast<uint32_t>(narrow - static_cast<uint32_t>(before)),
              static_cast<uint32_t>(after - before));
}

}  // namespace
