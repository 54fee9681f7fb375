#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "platform/ipc/KvMutex.h"
#include "platform/ipc/KvShareMem.h"
#include "platform/ipc/UnixLockWait.h"
#include "platform/os/KvUniqueFd.h"
#include "KvCpuBurners.h"
#include "KvTestWait.h"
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

// Processes that bump one counter in shared memory `rounds` times each under one mutex: in helper
// mode "count" with the read and the write apart, in "take-turns" as fast as they can.
class CountingProcesses {
public:
    CountingProcesses(const std::string& mode, int processes, int rounds)
        : mutexName_(UniqueName("count")), shmName_(UniqueName("counter")) {
        EXPECT_EQ(KV_OK, KvShareMemOpen(shmName_.c_str(), 4, &shm_));
        for (int i = 0; i < processes; ++i) {
            helpers_.push_back(std::make_unique<Helper>(
                std::vector<std::string>{mode, mutexName_, shmName_, std::to_string(rounds)}));
        }
        for (auto& h : helpers_) {
            EXPECT_EQ("", h->Expect("ready"));
        }
    }
    ~CountingProcesses() {
        if (shm_ != nullptr) {
            EXPECT_EQ(KV_OK, KvShareMemClose(shm_));
        }
    }
    CountingProcesses(const CountingProcesses&) = delete;
    CountingProcesses& operator=(const CountingProcesses&) = delete;

    // Lets them all go at once and waits for them: each one's "most <n> of <takes>".
    std::vector<std::string> Run() {
        for (auto& h : helpers_) {
            h->Send("go");
        }
        std::vector<std::string> results;
        for (auto& h : helpers_) {
            results.push_back(h->Expect("most ", 120000));
            EXPECT_EQ(0, h->Wait());
        }
        return results;
    }
    uint32_t Total() const {
        uint32_t total = 0;
        EXPECT_EQ(KV_OK, KvShareMemRead(shm_, 0, &total, 4));
        return total;
    }
    const std::string& MutexName() const { return mutexName_; }
    const std::string& ShmName() const { return shmName_; }

private:
    std::string mutexName_;
    std::string shmName_;
    BlkUnixShmTag* shm_ = nullptr;
    std::vector<std::unique_ptr<Helper>> helpers_;
};

TEST_F(MutexTest, CounterUnderMutexLosesNoUpdate) {
    constexpr int kProcesses = 4;
    constexpr int kRounds = 400;
    std::string mutexName;
    std::string shmName;
    {
        CountingProcesses counting("count", kProcesses, kRounds);
        counting.Run();
        EXPECT_EQ(static_cast<uint32_t>(kProcesses * kRounds), counting.Total());
        mutexName = counting.MutexName();
        shmName = counting.ShmName();
    }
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

// A holder that lets go and wants the mutex back at once takes it back ahead of the woken sleeper
// (which has not run yet), but only a few times: then it queues behind the sleeper.
TEST_F(MutexTest, ReleasedMutexGoesBackToItsHolderOnlyAFewTimes) {
    const std::string name = UniqueName("hand-over");
    const std::string shmName = UniqueName("retakes");
    BlkUnixShmTag* shm = nullptr;
    ASSERT_EQ(KV_OK, KvShareMemOpen(shmName.c_str(), 4, &shm));
    void* data = nullptr;
    ASSERT_EQ(KV_OK, KvShareMemGetData(shm, &data));
    const auto* retakes = static_cast<volatile uint32_t*>(data);
    Helper holder({"hold-retake", name, shmName, "50"});
    ASSERT_EQ("", holder.Expect("ready"));
    MutexPtr m = MakeMutex(name);
    std::atomic<pid_t> sleeper{0};
    std::atomic<uint32_t> got{KV_ERR_WAIT_FAILED};
    std::atomic<uint32_t> retakesAhead{0};
    std::thread waiter([&] {
        sleeper = static_cast<pid_t>(syscall(SYS_gettid));
        got = KvMutexWait(m.get(), kvtest::ScaledMs(kvtest::kHelperWaitMs));
        if (got == KV_OK) {
            retakesAhead = *retakes;
            EXPECT_EQ(KV_OK, KvMutexRelease(m.get()));
        }
    });
    ASSERT_TRUE(kvtest::WaitUntil(
        "the waiting thread asleep", kvtest::kHelperWaitMs,
        [&] { return sleeper != 0 && ThreadSleeps(sleeper); }, 1));
    holder.Send("go");
    waiter.join();
    EXPECT_EQ(KV_OK, got.load());
    EXPECT_LE(retakesAhead.load(), KV_LOCK_WAIT_PASSES) << "the holder kept the mutex";
    EXPECT_EQ("1", holder.Expect("retaken "));
    holder.Send("go");
    EXPECT_EQ(0, holder.Wait());
    EXPECT_EQ(KV_OK, KvShareMemClose(shm));
}

// A waiter whose line moved before it went to sleep (a holder let go in between) did not sleep:
// it tries again at once. A front that was passed over and then sleeps a whole slice without the
// lock has it reserved: nobody takes it out of turn any more.
TEST_F(MutexTest, WaitOnAMovedWordIsNoSleep) {
    BlkLockWaitTag wait{};
    UnixLockWaiter front(&wait);
    ASSERT_TRUE(front.MayTake());
    ASSERT_FALSE(front.ReadyToSleep());  // drew its ticket: one more try first
    ASSERT_TRUE(front.MayTake());
    ASSERT_TRUE(front.ReadyToSleep());
    UnixLockWaitReleased(&wait);
    EXPECT_EQ(EnLockSleep::kMoved, front.Sleep(60000));
    // A whole slice of waiting for the holder alone reserves nothing; after a pass it does.
    for (const bool passed : {false, true}) {
        SCOPED_TRACE(passed ? "passed over" : "not passed over");
        UnixLockWaiter passing(&wait);
        ASSERT_TRUE(passing.MayTake());
        if (passed) {
            ASSERT_TRUE(passing.Taken());
            UnixLockWaitReleased(&wait);
        }
        ASSERT_TRUE(front.MayTake());
        EXPECT_EQ(EnLockSleep::kSlice, front.Sleep(KV_LOCK_WAIT_SLICE_MS));
        EXPECT_EQ(!passed, passing.MayTake());
    }
}

// Whether a system call is a wait in the futex of a named mutex's line (a shared futex; the
// thread library's own waits are private).
bool IsLineWait(unsigned long nr, unsigned long op) {
    return nr == SYS_futex && op == FUTEX_WAIT_BITSET;
}

// Whether a process sleeps in its wait for a named mutex.
bool SleepsInLine(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    unsigned long nr = 0;
    std::string op;
    return file >> nr >> op >> op && IsLineWait(nr, std::stoul(op, nullptr, 16));
}

// A sleep gives no signal of its own: the process's state is looked at every millisecond.
bool AwaitSleepInLine(pid_t pid) {
    return kvtest::WaitUntil(
        "process " + std::to_string(pid) + " asleep in the mutex's line", kvtest::kHelperWaitMs,
        [pid] { return SleepsInLine(pid); }, 1);
}

TEST_F(MutexTest, EveryWaiterIsServedWithinAFewHoldsPerProcessUnderLoad) {
    constexpr int kProcesses = 6;
    constexpr int kRounds = 300;
    CountingProcesses counting("take-turns", kProcesses, kRounds);
    std::vector<std::string> results;
    {
        // Each process comes back for the mutex at once, so the one that let go always runs
        // while the one it woke waits for a CPU: without a bound it would keep the mutex.
        const KvCpuBurners burners(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
        results = counting.Run();
    }
    EXPECT_EQ(static_cast<uint32_t>(kProcesses * kRounds), counting.Total());
    // One round of the line is at most (passes + 1) holds per process; two leave room for the
    // line drawn afresh once, when a woken front waited a whole slice for a CPU.
    const unsigned long bound = 2 * (KV_LOCK_WAIT_PASSES + 1) * kProcesses;
    for (const std::string& line : results) {
        SCOPED_TRACE("most holds waited through: " + line);
        unsigned long most = 0;
        unsigned long counted = 0;
        ASSERT_EQ(2, std::sscanf(line.c_str(), "%lu of %lu", &most, &counted));
        EXPECT_LE(most, bound);
        EXPECT_GE(counted, static_cast<unsigned long>(kRounds / 10)) << "preempted too often";
    }
}

// Stops a process at the end of the system call it sleeps in, so that it stays woken but does
// not run, as a woken process does on a busy machine until it gets a CPU.
class SyscallStop {
public:
    explicit SyscallStop(pid_t pid) : pid_(pid) {
        attached_ = ptrace(PTRACE_SEIZE, pid_, nullptr, PTRACE_O_TRACESYSGOOD) == 0 &&
                    ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) == 0 && Stopped();
    }
    ~SyscallStop() { Detach(); }
    SyscallStop(const SyscallStop&) = delete;
    SyscallStop& operator=(const SyscallStop&) = delete;

    bool Attached() const { return attached_; }
    // Lets the process go on on its own.
    void Detach() {
        if (attached_) {
            ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
            attached_ = false;
        }
    }

    // Lets the process run until it sleeps in a wait of the line begun afresh (the wait it was
    // stopped in has part of its slice spent); false when it did not get there.
    bool ToAFreshSleep() {
        for (int calls = 0; calls < 1000; ++calls) {
            __ptrace_syscall_info info{};
            if (!Resume() || !Info(&info)) {
                return false;
            }
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY &&
                IsLineWait(info.entry.nr, info.entry.args[1])) {
                return Resume(false) && AwaitSleepInLine(pid_);
            }
        }
        return false;
    }

    // After the wait was ended: whether a wake ended it (not its slice).
    bool Woken() {
        __ptrace_syscall_info info{};
        return Stopped() && Info(&info) && info.op == PTRACE_SYSCALL_INFO_EXIT &&
               info.exit.rval == 0;
    }

private:
    bool Stopped() {
        int status = 0;
        return waitpid(pid_, &status, __WALL) == pid_ && WIFSTOPPED(status);
    }
    // To the next system-call stop; without waiting for it when `wait` is false.
    bool Resume(bool wait = true) {
        return ptrace(PTRACE_SYSCALL, pid_, nullptr, nullptr) == 0 && (!wait || Stopped());
    }
    bool Info(__ptrace_syscall_info* info) {
        return ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof *info, info) > 0;
    }

    pid_t pid_;
    bool attached_ = false;
};

// A released mutex goes to a process that runs and asks for it, not to the waiter just woken,
// which has not run yet; that waiter gets it once the other lets go.
TEST_F(MutexTest, ARunningProcessTakesTheMutexAWokenWaiterHasNotTakenYet) {
    const std::string name = UniqueName("barge");
    MutexPtr m = MakeMutex(name);
    // The waiter's slice may run out before the release reaches it; then it runs again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ASSERT_EQ(KV_OK, KvMutexWait(m.get(), -1));
        Helper waiter({"try-mutex", name, "-1"});
        ASSERT_EQ("", waiter.Expect("ready"));
        ASSERT_TRUE(AwaitSleepInLine(waiter.pid()));
        bool woken = false;
        {
            SyscallStop stop(waiter.pid());
            ASSERT_TRUE(stop.Attached()) << "cannot trace the waiter";
            ASSERT_TRUE(stop.ToAFreshSleep());
            ASSERT_EQ(KV_OK, KvMutexRelease(m.get()));
            woken = stop.Woken();
            if (woken) {
                Helper runner({"grab-mutex", name});
                EXPECT_EQ("00000000", runner.Expect("rc "))
                    << "the mutex waited for the woken waiter";
                // The waiter runs again while the other holds the mutex, and gets it after.
                stop.Detach();
                runner.Send("go");
                EXPECT_EQ(0, runner.Wait());
            }
        }
        EXPECT_EQ("00000000", waiter.Expect("rc "));
        EXPECT_EQ(0, waiter.Wait());
        if (woken) {
            return;
        }
    }
    FAIL() << "the release never reached the waiter within its slice";
}

// A front that died leaves the mutex reserved for nobody for no longer than a slice or two.
TEST_F(MutexTest, AFrontThatDiedHoldsNobodyUpForLong) {
    const std::string name = UniqueName("dead-front");
    MutexPtr m = MakeMutex(name);
    ASSERT_EQ(KV_OK, KvMutexWait(m.get(), -1));
    Helper front({"try-mutex", name, "-1"});
    ASSERT_EQ("", front.Expect("ready"));
    ASSERT_TRUE(AwaitSleepInLine(front.pid()));
    front.Kill();
    ASSERT_EQ(KV_OK, KvMutexRelease(m.get()));
    // Taken out of turn as often as allowed; after that, until the dead front is seen gone.
    for (uint32_t take = 0; take <= KV_LOCK_WAIT_PASSES; ++take) {
        SCOPED_TRACE("take " + std::to_string(take));
        ASSERT_EQ(KV_OK, KvMutexWait(m.get(), kvtest::kHelperWaitMs));
        ASSERT_EQ(KV_OK, KvMutexRelease(m.get()));
    }
}

// Processes passing by a wait block of this process take the lock out of turn, each letting go
// at once, until they are refused (at most one more than allowed): how many took it.
uint32_t TakesOutOfTurn(BlkLockWaitTag* wait) {
    uint32_t takes = 0;
    for (; takes <= KV_LOCK_WAIT_PASSES; ++takes) {
        UnixLockWaiter passing(wait);
        if (!passing.MayTake() || !passing.Taken()) {
            break;
        }
        UnixLockWaitReleased(wait);
    }
    return takes;
}

// Waiters in line on a wait block of this process; a waiter that gives up leaves the line, so
// that the front is handed on past it and nobody waits for its turn.
TEST_F(MutexTest, AWaiterThatLeftTheLineHoldsUpNobody) {
    for (const bool leaves : {false, true}) {
        SCOPED_TRACE(leaves ? "the second waiter gives up" : "the second waiter stays");
        BlkLockWaitTag wait{};
        UnixLockWaiter front(&wait);
        UnixLockWaiter second(&wait);
        for (UnixLockWaiter* w : {&front, &second}) {
            ASSERT_TRUE(w->MayTake());  // found taken: it draws a ticket and tries once more
            ASSERT_FALSE(w->ReadyToSleep());
        }
        EXPECT_TRUE(front.MayTake());
        EXPECT_FALSE(second.MayTake());
        if (leaves) {
            second.GiveUp();
        }
        ASSERT_TRUE(front.Taken());
        UnixLockWaitReleased(&wait);
        // Processes passing by take it out of turn: a few times while someone is in line.
        EXPECT_EQ(leaves ? KV_LOCK_WAIT_PASSES + 1 : KV_LOCK_WAIT_PASSES, TakesOutOfTurn(&wait));
    }
}

// A front that leaves the free lock untaken for a whole slice (gone, or waiting for a CPU on a
// busy machine) loses its turn to the waiter that finds it so; the others keep their places, and
// a waiter that found the same but was beaten to it waits on for its own turn.
TEST_F(MutexTest, AFrontThatLeftTheLockFreeLosesOnlyItsOwnTurn) {
    BlkLockWaitTag wait{};
    UnixLockWaiter holder(&wait);
    ASSERT_TRUE(holder.MayTake());
    ASSERT_TRUE(holder.Taken());
    UnixLockWaiter front(&wait);
    UnixLockWaiter finder(&wait);
    UnixLockWaiter next(&wait);
    UnixLockWaiter beaten(&wait);
    for (UnixLockWaiter* w : {&front, &finder, &next, &beaten}) {
        ASSERT_TRUE(w->MayTake());  // found taken: it draws a ticket and tries once more
        ASSERT_FALSE(w->ReadyToSleep());
    }
    UnixLockWaitReleased(&wait);  // the front is woken, but does not come
    for (UnixLockWaiter* w : {&finder, &beaten}) {
        ASSERT_FALSE(w->MayTake());
        ASSERT_TRUE(w->ReadyToSleep());
        ASSERT_EQ(EnLockSleep::kSlice, w->Sleep(KV_LOCK_WAIT_SLICE_MS));
    }
    ASSERT_TRUE(beaten.MayTake());
    ASSERT_TRUE(finder.MayTake());
    ASSERT_TRUE(finder.Taken());
    UnixLockWaitReleased(&wait);
    // The other found the lock free only after that: not its turn.
    EXPECT_FALSE(beaten.Taken());
    UnixLockWaitReleased(&wait);
    EXPECT_FALSE(beaten.MayTake());
    EXPECT_TRUE(next.MayTake());
    // The front that comes late is one more process passing by, as long as the line lets them.
    EXPECT_TRUE(front.MayTake());
    EXPECT_EQ(KV_LOCK_WAIT_PASSES, TakesOutOfTurn(&wait)) << "the line was given up";
    EXPECT_FALSE(front.MayTake());
}

// What can be found written over a live mutex file's wait block: lines of tickets that nobody
// holds (ahead of a newcomer's, or counted behind their own front), every byte set, random bytes.
struct WrittenOver {
    const char* what;
    BlkLockWaitTag block;
    uint32_t seed;  // random bytes from this seed instead, when not 0
};

// Whatever is written over the wait block of a live mutex costs its next takers one slice in
// all, not a slice every few holds for as long as the line of nobody lasts.
TEST_F(MutexTest, AWaitBlockWrittenOverCostsOneSlice) {
    constexpr uint32_t kNobody = 0xFFFFFFFF;
    const WrittenOver cases[] = {
        {"a line of nobody", {0, 0, 100u << 16, 5100, KV_LOCK_WAIT_PASSES, 0}, 0},
        {"a line behind its front", {0, 0, 30000u << 16, 100, KV_LOCK_WAIT_PASSES, 0}, 0},
        {"every byte set", {kNobody, kNobody, kNobody, kNobody, kNobody, kNobody}, 0},
        {"random bytes", {}, 1},
        {"other random bytes", {}, 2},
        {"yet other random bytes", {}, 3},
    };
    constexpr int kHolds = 50;
    for (const WrittenOver& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = UniqueName("written-over");
        MutexPtr m = MakeMutex(name);
        BlkLockWaitTag block = c.block;
        if (c.seed != 0) {
            std::mt19937 random(c.seed);
            for (uint32_t* word : {&block.word, &block.handoff, &block.turn, &block.next,
                                   &block.passes, &block.gone}) {
                *word = static_cast<uint32_t>(random());
            }
        }
        ASSERT_EQ(KV_OK, KvMutexWait(m.get(), 0));  // its wait block mapped
        ASSERT_EQ(KV_OK, KvMutexRelease(m.get()));
        {
            const KvUniqueFd file(open(kvtest::MutexFilePath(name).c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_EQ(static_cast<ssize_t>(sizeof block),
                      pwrite(file.Get(), &block, sizeof block, KV_LOCK_WAIT_OFFSET));
        }
        const auto start = std::chrono::steady_clock::now();
        for (int hold = 0; hold < kHolds; ++hold) {
            ASSERT_EQ(KV_OK, KvMutexWait(m.get(), kvtest::kHelperWaitMs));
            ASSERT_EQ(KV_OK, KvMutexRelease(m.get()));
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        EXPECT_LT(took, kvtest::ScaledMs(3 * KV_LOCK_WAIT_SLICE_MS)) << kHolds << " holds";
    }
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
