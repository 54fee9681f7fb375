#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/ipc/KvMutex.h"
#include "platform/ipc/KvShareMem.h"
#include "platform/ipc/UnixLockWait.h"
#include "ipc_fixture.h"

namespace {

using kvtest::Helper;
using kvtest::UniqueName;

struct MutexCloser {
    void operator()(BlkUnixMutexTag* m) const { EXPECT_EQ(KV_OK, KvMutexDestroy(m)); }
};
using MutexPtr = std::unique_ptr<BlkUnixMutexTag, MutexCloser>;

MutexPtr MakeMutex(const std::string& name, int32_t* created = nullptr) {
    BlkUnixMutexTag* m = nullptr;
    int32_t made = -1;
    EXPECT_EQ(KV_OK, KvMutexCreateEx(name.empty() ? nullptr : name.c_str(), &made, &m));
    if (created != nullptr) {
        *created = made;
    }
    return MutexPtr(m);
}

using MutexTest = IpcTest;

TEST_F(MutexTest, CounterUnderMutexLosesNoUpdate) {
    const std::string mutexName = UniqueName("count");
    const std::string shmName = UniqueName("counter");
    constexpr int kProcesses = 4;
    constexpr int kRounds = 400;
    BlkUnixShmTag* shm = nullptr;
    ASSERT_EQ(KV_OK, KvShareMemOpen(shmName.c_str(), 4, &shm));
    std::vector<std::unique_ptr<Helper>> helpers;
    for (int i = 0; i < kProcesses; ++i) {
        helpers.push_back(std::make_unique<Helper>(
            std::vector<std::string>{"count", mutexName, shmName, std::to_string(kRounds)}));
    }
    for (auto& h : helpers) {
        ASSERT_EQ("", h->Expect("ready"));
    }
    for (auto& h : helpers) {
        h->Send("go");
    }
    for (auto& h : helpers) {
        EXPECT_EQ(0, h->Wait());
    }
    uint32_t total = 0;
    ASSERT_EQ(KV_OK, KvShareMemRead(shm, 0, &total, 4));
    EXPECT_EQ(static_cast<uint32_t>(kProcesses * kRounds), total);
    ASSERT_EQ(KV_OK, KvShareMemClose(shm));
    EXPECT_FALSE(kvtest::PathExists(kvtest::ShmFilePath(shmName)));
    EXPECT_FALSE(kvtest::PathExists(kvtest::MutexFilePath(mutexName)));
}

TEST_F(MutexTest, KilledHolderFreesMutexAtOnce) {
    const std::string name = UniqueName("killed");
    Helper holder({"hold-mutex", name});
    ASSERT_EQ("", holder.Expect("ready"));
    MutexPtr m = MakeMutex(name);
    EXPECT_EQ(KV_ERR_TIMEOUT, KvMutexWait(m.get(), 0));
    EXPECT_EQ(KV_ERR_TIMEOUT, KvMutexWait(m.get(), 30));
    // A second process waits without limit behind the holder.
    Helper waiter({"try-mutex", name, "-1"});
    ASSERT_EQ("", waiter.Expect("ready"));
    holder.Kill();
    EXPECT_EQ("00000000", waiter.Expect("rc "));
    EXPECT_EQ(0, waiter.Wait());
    // Once the waiter is gone too, the lock is free for this process at the first try.
    EXPECT_EQ(KV_OK, KvMutexWait(m.get(), 0));
    EXPECT_EQ(KV_OK, KvMutexRelease(m.get()));
}

// Whether a thread of this process sleeps (state S in its stat line).
bool ThreadSleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// A bounded wait sleeps until the holder lets go instead of trying every millisecond: a second
// of waiting costs a few wake-ups (one per slice), not a thousand.
TEST_F(MutexTest, BoundedWaitSleepsInsteadOfPolling) {
    const std::string name = UniqueName("bounded");
    Helper holder({"hold-mutex", name});
    ASSERT_EQ("", holder.Expect("ready"));
    MutexPtr m = MakeMutex(name);
    std::thread([&] {
        rusage before{};
        rusage after{};
        getrusage(RUSAGE_THREAD, &before);
        EXPECT_EQ(KV_ERR_TIMEOUT, KvMutexWait(m.get(), 1000));
        getrusage(RUSAGE_THREAD, &after);
        EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 100) << "woke up to poll";
    }).join();
    holder.Send("go");
    EXPECT_EQ(0, holder.Wait());
    EXPECT_EQ(KV_OK, KvMutexWait(m.get(), kvtest::ScaledMs(kvtest::kHelperWaitMs)));
    EXPECT_EQ(KV_OK, KvMutexRelease(m.get()));
}

// A holder that lets go and wants the mutex back at once queues behind the one that waited: the
// mutex goes to the sleeper, not back to the holder that is still running.
TEST_F(MutexTest, ReleasedMutexGoesToTheSleeper) {
    const std::string name = UniqueName("hand-over");
    Helper holder({"hold-retake", name});
    ASSERT_EQ("", holder.Expect("ready"));
    MutexPtr m = MakeMutex(name);
    std::atomic<pid_t> sleeper{0};
    std::atomic<uint32_t> got{KV_ERR_WAIT_FAILED};
    std::thread waiter([&] {
        sleeper = static_cast<pid_t>(syscall(SYS_gettid));
        got = KvMutexWait(m.get(), kvtest::ScaledMs(kvtest::kHelperWaitMs));
        if (got == KV_OK) {
            EXPECT_EQ(KV_OK, KvMutexRelease(m.get()));
        }
    });
    ASSERT_TRUE(kvtest::WaitUntil(
        "the waiting thread asleep", kvtest::kHelperWaitMs,
        [&] { return sleeper != 0 && ThreadSleeps(sleeper); }, 1));
    holder.Send("go");
    waiter.join();
    EXPECT_EQ(KV_OK, got.load()) << "the holder took the mutex back";
    EXPECT_EQ("1", holder.Expect("retaken "));
    holder.Send("go");
    EXPECT_EQ(0, holder.Wait());
}

// A waiter whose word moved before it went to sleep (a holder let go in between) did not sleep:
// it was not the one woken, and must not take the lock reserved for that one.
TEST_F(MutexTest, WaitOnAMovedWordIsNoSleep) {
    BlkLockWaitTag wait{};
    const uint32_t stale = UnixLockWaitAnnounce(&wait);
    UnixLockWaitReleased(&wait);
    EXPECT_FALSE(UnixLockWaitSleep(&wait, stale, 60000));
    // A slice that passes is a sleep: a reservation nobody takes up ends with it.
    EXPECT_TRUE(UnixLockWaitSleep(&wait, UnixLockWaitAnnounce(&wait), 1));
}

TEST_F(MutexTest, RecursionNeedsAsManyReleases) {
    const std::string name = UniqueName("recursive");
    MutexPtr m = MakeMutex(name);
    ASSERT_EQ(KV_OK, KvMutexWait(m.get(), -1));
    ASSERT_EQ(KV_OK, KvMutexWait(m.get(), 0));
    auto otherProcessGets = [&] {
        Helper other({"try-mutex", name, "0"});
        const std::string rc = other.Expect("rc ");
        EXPECT_EQ(0, other.Wait());
        return rc == "00000000";
    };
    EXPECT_FALSE(otherProcessGets());
    ASSERT_EQ(KV_OK, KvMutexRelease(m.get()));
    EXPECT_FALSE(otherProcessGets());
    ASSERT_EQ(KV_OK, KvMutexRelease(m.get()));
    EXPECT_TRUE(otherProcessGets());
    EXPECT_EQ(KV_ERR_NOT_OWNER, KvMutexRelease(m.get()));
}

TEST_F(MutexTest, ThreadsOfOneProcessExcludeEachOther) {
    const std::string name = UniqueName("threads");
    MutexPtr m = MakeMutex(name);
    MutexPtr second = MakeMutex(name);  // another handle of the same file
    ASSERT_EQ(KV_OK, KvMutexWait(m.get(), -1));
    std::thread([&] {
        EXPECT_EQ(KV_ERR_NOT_OWNER, KvMutexRelease(m.get()));
        EXPECT_EQ(KV_ERR_TIMEOUT, KvMutexWait(m.get(), 0));
        EXPECT_EQ(KV_ERR_TIMEOUT, KvMutexWait(second.get(), 20));
    }).join();
    ASSERT_EQ(KV_OK, KvMutexRelease(m.get()));
    std::thread([&] {
        EXPECT_EQ(KV_OK, KvMutexWait(second.get(), 0));
        EXPECT_EQ(KV_OK, KvMutexRelease(second.get()));
    }).join();
}

TEST_F(MutexTest, DestroyingHeldHandleLetsOthersIn) {
    const std::string name = UniqueName("destroy-held");
    MutexPtr keep = MakeMutex(name);
    BlkUnixMutexTag* held = nullptr;
    ASSERT_EQ(KV_OK, KvMutexCreate(name.c_str(), &held));
    ASSERT_EQ(KV_OK, KvMutexWait(held, -1));
    ASSERT_EQ(KV_OK, KvMutexDestroy(held));
    std::thread([&] {
        EXPECT_EQ(KV_OK, KvMutexWait(keep.get(), 0));
        EXPECT_EQ(KV_OK, KvMutexRelease(keep.get()));
    }).join();
}

TEST_F(MutexTest, CreateOpenAndLastCloseRemovesFile) {
    const std::string name = UniqueName("life");
    const std::string path = kvtest::MutexFilePath(name);
    BlkUnixMutexTag* none = nullptr;
    EXPECT_EQ(KV_ERR_NOT_EXIST, KvMutexOpen(name.c_str(), &none));
    int32_t created = -1;
    MutexPtr first = MakeMutex(name, &created);
    EXPECT_EQ(1, created);
    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(KV_MUTEX_FILE_SIZE, st.st_size);  // the lock bytes and the wait block
    EXPECT_EQ(0600u, st.st_mode & 0777);
    MutexPtr second = MakeMutex(name, &created);
    EXPECT_EQ(0, created);
    BlkUnixMutexTag* opened = nullptr;
    ASSERT_EQ(KV_OK, KvMutexOpen(name.c_str(), &opened));
    ASSERT_EQ(KV_OK, KvMutexDestroy(opened));
    first.reset();
    EXPECT_TRUE(kvtest::PathExists(path));
    second.reset();
    EXPECT_FALSE(kvtest::PathExists(path));
}

TEST_F(MutexTest, NamesMapToFileNames) {
    const std::string name = UniqueName("a b/c\\d");
    MutexPtr m = MakeMutex(name);
    std::string mapped = name;
    for (char& c : mapped) {
        c = (c == ' ' || c == '/' || c == '\\') ? '_' : c;
    }
    EXPECT_TRUE(kvtest::PathExists(kvtest::MutexFilePath(mapped)));
}

TEST_F(MutexTest, ProcessLocalMutex) {
    int32_t created = -1;
    MutexPtr m = MakeMutex("", &created);
    EXPECT_EQ(0, created);
    ASSERT_EQ(KV_OK, KvMutexWait(m.get(), -1));
    ASSERT_EQ(KV_OK, KvMutexWait(m.get(), 0));
    std::thread([&] {
        EXPECT_EQ(KV_ERR_TIMEOUT, KvMutexWait(m.get(), 0));
        EXPECT_EQ(KV_ERR_TIMEOUT, KvMutexWait(m.get(), 20));
        EXPECT_EQ(KV_ERR_INVALID_PARAM, KvMutexRelease(m.get()));
    }).join();
    EXPECT_EQ(KV_OK, KvMutexRelease(m.get()));
    EXPECT_EQ(KV_OK, KvMutexRelease(m.get()));
    std::thread([&] {
        EXPECT_EQ(KV_OK, KvMutexWait(m.get(), 20));
        EXPECT_EQ(KV_OK, KvMutexRelease(m.get()));
    }).join();
}

TEST_F(MutexTest, BadArgumentsAndHandles) {
    BlkUnixMutexTag* m = nullptr;
    int32_t created = 0;
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvMutexCreateEx("x", nullptr, &m));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvMutexCreateEx("x", &created, nullptr));
    EXPECT_EQ(KV_ERR_NOT_SUPPORTED, KvMutexCreate2(1, "x", &created, &m));
    EXPECT_EQ(KV_ERR_NOT_SUPPORTED, KvMutexOpen2(1, "x", &m));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvMutexCreate(std::string(5000, 'n').c_str(), &m));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvMutexWait(nullptr, 0));
    BlkUnixMutexTag forged{};
    EXPECT_EQ(KV_ERR_BAD_HANDLE, KvMutexWait(&forged, 0));
    EXPECT_EQ(KV_ERR_BAD_HANDLE, KvMutexRelease(&forged));
    EXPECT_EQ(KV_ERR_BAD_HANDLE, KvMutexDestroy(&forged));
}

}  // namespace
