// A forked child starts as a process that never used the library: it neither trusts nor
// touches what its parent had (registry, region, locks, reference count, channels); a process
// whose per-process region cannot be made gets no registry at all, and another user's object at
// the region's name is no reason for that.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/channel/KvCommunication.h"
#include "platform/ipc/KvMutex.h"
#include "platform/ipc/UnixIpcUtils.h"
#include "platform/ipc/UnixShareDataManger.h"
#include "ipc_fixture.h"

namespace {

using kvtest::UniqueName;

using ForkTest = IpcTest;

// Checks made in the child; the exit code names the first that failed.
enum ChildCheck {
    kCountInherited = 1,
    kParentHandleUsed,
    kParentLockIgnored,
    kBusyPathBlocks,
    kParentChannelTouched,
    kOwnChannelFails,
    kOwnStartFails,
};

const char* DescribeChildFault(int code) {
    switch (code) {
        case kCountInherited:
            return "the child inherited the parent's start count";
        case kParentHandleUsed:
            return "the child used the parent's mutex handle";
        case kParentLockIgnored:
            return "the child's own handle did not see the parent hold the mutex";
        case kBusyPathBlocks:
            return "a path busy in a parent thread blocked the child";
        case kParentChannelTouched:
            return "the child acted on the parent's channel";
        case kOwnChannelFails:
            return "the child could not use a channel of its own";
        case kOwnStartFails:
            return "the child could not start and stop the library";
        default:
            return "succeeded";
    }
}

int ChildChecks(BlkUnixMutexTag* parentHandle, const std::string& held, const std::string& busy,
                KvCommHandle parentChannel, const std::string& channel) {
    if (KvCommonLibRelease() != 0xFFFFFFFF) {
        return kCountInherited;
    }
    if (KvMutexWait(parentHandle, 0) != KV_ERR_BAD_HANDLE) {
        return kParentHandleUsed;
    }
    BlkUnixMutexTag* own = nullptr;
    if (KvMutexCreate(held.c_str(), &own) != KV_OK || KvMutexWait(own, 0) != KV_ERR_TIMEOUT ||
        KvMutexDestroy(own) != KV_OK) {
        return kParentLockIgnored;
    }
    if (KvMutexCreate(busy.c_str(), &own) != KV_OK || KvMutexWait(own, 0) != KV_OK ||
        KvMutexRelease(own) != KV_OK || KvMutexDestroy(own) != KV_OK) {
        return kBusyPathBlocks;
    }
    if (KvCommDisconnect(parentChannel) != KV_ERR_PEER_GONE) {
        return kParentChannelTouched;
    }
    BlkCommInitParamTag param{};
    param.mode = KV_COMM_MODE_PLAIN;
    std::snprintf(param.shm.name, sizeof param.shm.name, "%s", channel.c_str());
    param.shm.dataSize = 64;
    KvCommHandle client = nullptr;
    EnBool alive = EN_FALSE;
    if (KvCommConnect(&param, KV_COMM_PROBE_MS, &client) != KV_OK ||
        KvCommIsConnected(client, &alive) != KV_OK || KvCommDisconnect(client) != KV_OK) {
        return kOwnChannelFails;
    }
    if (KvCommonLibInit() != KV_OK || KvCommonLibRelease() != KV_OK) {
        return kOwnStartFails;
    }
    return 0;
}

TEST_F(ForkTest, ChildStartsAfreshAndLeavesTheParentsStateAlone) {
    const std::string held = UniqueName("fork-held");
    const std::string busy = UniqueName("fork-busy");
    const std::string channel = UniqueName("fork-chan");
    BlkUnixMutexTag* m = nullptr;
    ASSERT_EQ(KV_OK, KvMutexCreate(held.c_str(), &m));
    ASSERT_EQ(KV_OK, KvMutexWait(m, -1));
    BlkCommInitParamTag param{};
    param.mode = KV_COMM_MODE_PLAIN;
    std::snprintf(param.shm.name, sizeof param.shm.name, "%s", channel.c_str());
    param.shm.dataSize = 64;
    KvCommHandle server = nullptr;
    ASSERT_EQ(KV_OK, KvCommConnectAsServer(&param, &server));

    // Another thread is in the middle of opening a path when the process forks: the child
    // must not wait for a thread it does not have.
    char busyPath[KV_IPC_MAX_PATH];
    ASSERT_EQ(KV_OK, FileName2Path(busy.c_str(), KV_IPC_FILE_MUTEX, busyPath, sizeof busyPath));
    std::mutex gate;
    std::condition_variable changed;
    bool inside = false;
    bool forked = false;
    std::thread opener([&] {
        BlkFileDataTag* transaction = nullptr;
        ASSERT_EQ(KV_OK, UnixIpcBeginPath(busyPath, &transaction));
        std::unique_lock<std::mutex> lock(gate);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return forked; });
        UnixIpcEndPath(transaction);
    });
    {
        std::unique_lock<std::mutex> lock(gate);
        changed.wait(lock, [&] { return inside; });
    }
    const pid_t child = fork();
    if (child == 0) {
        _exit(ChildChecks(m, held, busy, server, channel));
    }
    {
        std::lock_guard<std::mutex> lock(gate);
        forked = true;
    }
    changed.notify_all();
    opener.join();
    ASSERT_GT(child, 0);
    const int result = kvtest::WaitChild(child, kvtest::kHelperWaitMs);
    EXPECT_EQ(0, result) << (result < 0 ? "the child did not end in time"
                                        : DescribeChildFault(result));

    // The parent's objects and channel are as they were.
    EnBool alive = EN_FALSE;
    EXPECT_EQ(KV_OK, KvMutexRelease(m));
    EXPECT_EQ(KV_OK, KvMutexDestroy(m));
    KvCommHandle client = nullptr;
    ASSERT_EQ(KV_OK, KvCommConnect(&param, KV_COMM_PROBE_MS, &client));
    EXPECT_EQ(client, server);  // this process's record of the channel is intact
    EXPECT_EQ(KV_OK, KvCommIsConnected(server, &alive));
    EXPECT_EQ(EN_TRUE, alive);
    EXPECT_EQ(KV_OK, KvCommDisconnect(server));
    EXPECT_FALSE(kvtest::PathExists(kvtest::MutexFilePath(held)));
}

// Another user's object under a process's region name in the user's directory (where only root
// can put one) is not used: it holds nothing that must survive, and the process makes its region
// in its place rather than failing every start.
TEST_F(ForkTest, AForeignObjectAtTheRegionNameIsReplaced) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to plant another user's region";
    }
    int go[2];
    ASSERT_EQ(0, pipe(go));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(go[1]);
        char byte = 0;
        if (read(go[0], &byte, 1) != 1) {
            _exit(10);
        }
        BlkUnixMutexTag* m = nullptr;
        if (UnixIpcInit() != KV_OK) {
            _exit(1);
        }
        _exit(KvMutexCreate(UniqueName("own-region").c_str(), &m) == KV_OK &&
                      KvMutexDestroy(m) == KV_OK
                  ? 0
                  : 2);
    }
    close(go[0]);
    char exe[PATH_MAX] = {};
    GetExecutableFilePath(exe, sizeof exe);
    char region[128] = {};
    EXPECT_EQ(KV_OK, SHDataNameFor(exe, static_cast<uint32_t>(child), region, sizeof region));
    const std::string planted = kvtest::UserDir(geteuid()) + "/" + region;
    const int fd = open(planted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        EXPECT_EQ(0, ftruncate(fd, sizeof(BlkSHDataTag)));
        EXPECT_EQ(0, fchown(fd, 65534, 65534));
        close(fd);
    }
    EXPECT_EQ(1, write(go[1], "g", 1));
    close(go[1]);
    const int result = kvtest::WaitChild(child, kvtest::kHelperWaitMs);
    unlink(planted.c_str());
    EXPECT_EQ(0, result) << (result == 1 ? "the start failed" : "no object with the region");
}

// Without its region a process cannot share one registry among its library copies; it gets
// none rather than a private one, and says so: here its object directory is read-only (a bind
// mount of its own, in a mount namespace of the child's own).
TEST_F(ForkTest, StartFailsWhenTheRegionCannotBeMade) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a mount of its own";
    }
    const std::string dir = kvtest::UserDir(geteuid());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            _exit(10);
        }
        BlkUnixMutexTag* m = nullptr;
        if (UnixIpcInit() != KV_ERR_RESOURCE) {
            _exit(1);
        }
        _exit(KvMutexCreate(UniqueName("no-region").c_str(), &m) == KV_ERR_OPEN_FAILED ? 0 : 2);
    }
    const int result =
        kvtest::WaitChild(child, kvtest::kHelperWaitMs, "the child that starts without a region");
    EXPECT_EQ(0, result) << (result == 1    ? "the start did not fail with 0xE060001D"
                             : result == 10 ? "no read-only mount"
                                            : "an object file was opened without a registry");
}

}  // namespace
