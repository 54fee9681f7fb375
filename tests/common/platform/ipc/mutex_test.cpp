#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "platform/ipc/KvMutex.h"
#include "platform/ipc/KvShareMem.h"
#include "platform/ipc/UnixIpcUtils.h"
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

// Times out waits for a held mutex, each begun late in a millisecond, and finds every one as long
// as its limit on the steady clock.
void ExpectWholeLimits(BlkUnixMutexTag* m) {
    const int32_t limit = KV_LOCK_WAIT_SLICE_MS + KV_LOCK_WAIT_SLICE_MS / 2;
    for (int round = 0; round < 4; ++round) {
        using std::chrono::steady_clock;
        // Spins less than a millisecond, to the late end of one.
        while (steady_clock::now().time_since_epoch() % std::chrono::milliseconds(1) <
               std::chrono::microseconds(970)) {
        }
        const auto start = steady_clock::now();
        ASSERT_EQ(KV_ERR_TIMEOUT, KvMutexWait(m, limit));
        EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(limit)) << "gave up early";
    }
}

// A timed wait gives up no earlier than its limit by any clock, however its own clock counts:
// begun late in a millisecond, a wait of two slices finds one more whole millisecond passed
// after its first slice than it really waited. Another process's hold is waited for in the
// mutex's line, another thread's in the process's own mutex.
TEST_F(MutexTest, ATimedWaitLastsItsWholeLimit) {
    const std::string name = UniqueName("limit");
    MutexPtr m = MakeMutex(name);
    {
        SCOPED_TRACE("held by another process");
        Helper holder({"hold-mutex", name});
        ASSERT_EQ("", holder.Expect("ready"));
        ExpectWholeLimits(m.get());
        holder.Send("go");
        EXPECT_EQ(0, holder.Wait());
    }
    SCOPED_TRACE("held by another thread");
    std::promise<void> taken;
    std::promise<void> letGo;
    std::thread holder([&] {
        EXPECT_EQ(KV_OK, KvMutexWait(m.get(), -1));
        taken.set_value();
        letGo.get_future().wait();
        EXPECT_EQ(KV_OK, KvMutexRelease(m.get()));
    });
    taken.get_future().wait();
    ExpectWholeLimits(m.get());
    letGo.set_value();
    holder.join();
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
// (which has not run yet) once, and once more at most if it came back before the release woke
// anyone: then it finds the mutex kept for the sleeper.
TEST_F(MutexTest, ReleasedMutexGoesBackToItsHolderAtMostTwice) {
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
    EXPECT_LE(retakesAhead.load(), 2u) << "the holder kept the mutex";
    EXPECT_EQ("1", holder.Expect("retaken "));
    holder.Send("go");
    EXPECT_EQ(0, holder.Wait());
    EXPECT_EQ(KV_OK, KvShareMemClose(shm));
}

// A reservation of this process, as a waiter of it that began waiting when it started would
// write it.
uint64_t OwnReservation() {
    uint64_t started = 0;
    EXPECT_EQ(KV_OK, GetProcessStartTime(static_cast<uint32_t>(getpid()), &started));
    return UnixLockWaitReservation(static_cast<uint32_t>(getpid()), started);
}

// Whether a reservation names this process.
bool ReservedHere(const BlkLockWaitTag& wait) {
    return static_cast<uint32_t>(wait.reserved) == static_cast<uint32_t>(getpid());
}

// The clock tick since boot now, as a process's start time in /proc counts.
uint64_t TicksNow() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const auto perSecond = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    return static_cast<uint64_t>(now.tv_sec) * perSecond +
           static_cast<uint64_t>(now.tv_nsec) * perSecond / 1000000000u;
}

// Returns once the clock tick has moved on.
void AwaitNextTick() {
    const uint64_t tick = TicksNow();
    while (TicksNow() == tick) {
        usleep(1000);
    }
}

// A waiter whose count of releases moved before it went to sleep did not sleep: it tries again at
// once. A waiter woken by a release, or one that slept a whole slice, reserves the lock: nobody
// else tries it until that waiter took it.
TEST_F(MutexTest, AWokenOrLongWaiterReservesTheLock) {
    {
        BlkLockWaitTag wait{};
        UnixLockWaiter waiter(&wait);
        ASSERT_TRUE(waiter.MayTake());
        UnixLockWaitReleased(&wait);
        EXPECT_EQ(EnLockSleep::kMoved, waiter.Sleep(60000));
        EXPECT_EQ(0u, wait.reserved) << "a waiter that did not sleep reserved";
    }
    for (const bool woken : {true, false}) {
        SCOPED_TRACE(woken ? "woken" : "slept a whole slice");
        BlkLockWaitTag wait{};
        UnixLockWaiter waiter(&wait);
        ASSERT_TRUE(waiter.MayTake());
        std::atomic<pid_t> tid{0};
        std::thread sleeper([&] {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            EXPECT_EQ(woken ? EnLockSleep::kWoken : EnLockSleep::kSlice,
                      waiter.Sleep(woken ? kvtest::kHelperWaitMs : KV_LOCK_WAIT_SLICE_MS));
        });
        if (woken) {
            EXPECT_TRUE(kvtest::WaitUntil(
                "the waiter asleep", kvtest::kHelperWaitMs,
                [&] { return tid != 0 && ThreadSleeps(tid); }, 1));
            UnixLockWaitReleased(&wait);
        }
        sleeper.join();
        if (!woken) {
            // The reservation is taken before the next sleep.
            ASSERT_TRUE(waiter.MayTake());
            EXPECT_EQ(EnLockSleep::kCut, waiter.Sleep(1));
        }
        EXPECT_TRUE(ReservedHere(wait));
        // Another waiter of this process that began in the same clock tick would bear its name.
        AwaitNextTick();
        UnixLockWaiter passing(&wait);
        EXPECT_FALSE(passing.MayTake()) << "the reservation was not honoured";
        ASSERT_TRUE(waiter.MayTake());
        ASSERT_TRUE(waiter.Taken());
        EXPECT_EQ(0u, wait.reserved);
        EXPECT_TRUE(passing.MayTake());
    }
}

// A process of the helper that holds a mutex until told to go, with its id and start time.
struct OtherProcess {
    explicit OtherProcess(const std::string& name)
        : helper({"hold-mutex", name}), pid(static_cast<uint32_t>(helper.pid())) {
        EXPECT_EQ("", helper.Expect("ready"));
        EXPECT_EQ(KV_OK, GetProcessStartTime(pid, &started));
    }
    Helper helper;
    uint32_t pid;
    uint64_t started = 0;
};

// A reservation is honoured only while the process it names runs: not once it is stopped or gone,
// nor when its wait began before that process started (it was another's given the same id). A
// reservation of nobody is cleared by its taker; a waiter that gives up leaves none behind.
TEST_F(MutexTest, AReservationStandsOnlyWhileItsWaiterRuns) {
    OtherProcess other(UniqueName("reserver"));
    ASSERT_NE(0u, other.started);
    const uint32_t pid = other.pid;
    const uint64_t running = UnixLockWaitReservation(pid, other.started);
    const uint64_t reused = UnixLockWaitReservation(pid, other.started - 1);
    const auto check = [](uint64_t reservation, bool honoured) {
        BlkLockWaitTag wait{reservation, 0};
        UnixLockWaiter waiter(&wait);
        ASSERT_EQ(!honoured, waiter.MayTake());
        if (!honoured) {
            ASSERT_TRUE(waiter.Taken());
            EXPECT_EQ(0u, wait.reserved);
        }
    };
    {
        SCOPED_TRACE("running");
        check(running, true);
    }
    {
        SCOPED_TRACE("another process with the same id");
        check(reused, false);
    }
    ASSERT_EQ(0, kill(other.helper.pid(), SIGSTOP));
    ASSERT_TRUE(kvtest::WaitUntil(
        "the process stopped", kvtest::kHelperWaitMs,
        [pid] {
            char state = 0;
            uint64_t ticks = 0;
            return GetProcessState(pid, &state, &ticks) == KV_OK && state == 'T';
        },
        1));
    {
        SCOPED_TRACE("stopped");
        check(running, false);
    }
    ASSERT_EQ(0, kill(other.helper.pid(), SIGCONT));
    other.helper.Send("go");
    ASSERT_EQ(0, other.helper.Wait());
    {
        SCOPED_TRACE("gone");
        check(running, false);
    }
    {
        SCOPED_TRACE("given up");
        BlkLockWaitTag wait{};
        UnixLockWaiter waiter(&wait);
        ASSERT_TRUE(waiter.MayTake());
        ASSERT_EQ(EnLockSleep::kSlice, waiter.Sleep(KV_LOCK_WAIT_SLICE_MS));
        ASSERT_TRUE(waiter.MayTake());
        waiter.Sleep(1);
        ASSERT_TRUE(ReservedHere(wait));
        waiter.GiveUp();
        EXPECT_EQ(0u, wait.reserved);
    }
}

// A reservation of a running process that lets nothing happen for a whole slice (its waiter went
// without clearing it, or the block was written over) is waited for no longer.
TEST_F(MutexTest, AReservationThatStandsAWholeSliceIsPassedBy) {
    BlkLockWaitTag wait{OwnReservation(), 0};
    UnixLockWaiter waiter(&wait);
    ASSERT_FALSE(waiter.MayTake());
    ASSERT_EQ(EnLockSleep::kSlice, waiter.Sleep(KV_LOCK_WAIT_SLICE_MS));
    ASSERT_TRUE(waiter.MayTake());
    ASSERT_TRUE(waiter.Taken());
    EXPECT_EQ(0u, wait.reserved);
}

// Candidates go in the order they began waiting: one that began earlier takes the place of a
// reservation of one that began later, never the other way round.
TEST_F(MutexTest, ACandidateThatBeganEarlierGoesFirst) {
    OtherProcess other(UniqueName("other"));
    ASSERT_NE(0u, other.started);
    struct Case {
        const char* what;
        uint64_t since;  // when the other's wait began
        bool takesOver;
    };
    const Case cases[] = {
        {"the other began earlier", other.started, false},
        {"the other began later", TicksNow() + static_cast<uint64_t>(sysconf(_SC_CLK_TCK)), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t theirs = UnixLockWaitReservation(other.pid, c.since);
        BlkLockWaitTag wait{theirs, 0};
        UnixLockWaiter waiter(&wait);
        ASSERT_FALSE(waiter.MayTake());
        std::atomic<pid_t> tid{0};
        std::thread sleeper([&] {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            EXPECT_EQ(EnLockSleep::kSlice, waiter.Sleep(KV_LOCK_WAIT_SLICE_MS));
        });
        // A release while it sleeps in the line keeps the reservation from standing a whole slice
        // without one; the release wakes candidates only, so the waiter sleeps its slice out.
        EXPECT_TRUE(kvtest::WaitUntil(
            "the waiter asleep", kvtest::kHelperWaitMs,
            [&] { return tid != 0 && ThreadSleeps(tid); }, 1));
        UnixLockWaitReleased(&wait);
        sleeper.join();
        EXPECT_FALSE(waiter.MayTake());
        EXPECT_EQ(EnLockSleep::kCut, waiter.Sleep(1));  // as a candidate, it reserves first
        if (c.takesOver) {
            EXPECT_TRUE(ReservedHere(wait));
            EXPECT_TRUE(waiter.MayTake());
        } else {
            EXPECT_EQ(theirs, wait.reserved);
            EXPECT_FALSE(waiter.MayTake());
        }
    }
    other.helper.Send("go");
    EXPECT_EQ(0, other.helper.Wait());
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

// Every process takes the mutex again at once after letting go, so the one that let go always
// runs while the one it woke may wait for a CPU. A waiter waits at most 6 (n + 1) holds of others
// that begin while it runs (UnixLockWait.h), with more processes than any width inside the lock.
// Counted are the takes within a slice that were never preempted; holds also begin while a woken
// waiter waits for a CPU, which the bound does not count and a loaded machine makes common: the
// test leaves room for twice as many.
TEST_F(MutexTest, EveryWaiterIsServedWithinSixHoldsPerProcess) {
    struct Load {
        const char* what;
        int processes;
        bool burners;
    };
    const Load loads[] = {{"six processes, every CPU busy", 6, true},
                          {"forty-eight processes", 48, false}};
    constexpr int kRounds = 300;
    for (const Load& load : loads) {
        SCOPED_TRACE(load.what);
        CountingProcesses counting("take-turns", load.processes, kRounds);
        std::vector<std::string> results;
        {
            const KvCpuBurners burners(
                load.burners ? static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) : 0);
            results = counting.Run();
        }
        EXPECT_EQ(static_cast<uint32_t>(load.processes * kRounds), counting.Total());
        const unsigned long bound = 2 * 6ul * (static_cast<unsigned long>(load.processes) + 1);
        for (const std::string& line : results) {
            SCOPED_TRACE("most holds waited through: " + line);
            unsigned long most = 0;
            unsigned long counted = 0;
            ASSERT_EQ(2, std::sscanf(line.c_str(), "%lu of %lu", &most, &counted));
            EXPECT_LE(most, bound);
            EXPECT_GE(counted, static_cast<unsigned long>(kRounds / 10)) << "preempted too often";
        }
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

// A mutex file's wait block, mapped as its users map it.
class MappedWaitBlock {
public:
    explicit MappedWaitBlock(const std::string& name)
        : file_(open(kvtest::MutexFilePath(name).c_str(), O_RDWR | O_CLOEXEC)) {
        void* map =
            mmap(nullptr, KV_LOCK_WAIT_END, PROT_READ | PROT_WRITE, MAP_SHARED, file_.Get(), 0);
        map_ = map == MAP_FAILED ? nullptr : static_cast<uint8_t*>(map);
    }
    ~MappedWaitBlock() {
        if (map_ != nullptr) {
            munmap(map_, KV_LOCK_WAIT_END);
        }
    }
    MappedWaitBlock(const MappedWaitBlock&) = delete;
    MappedWaitBlock& operator=(const MappedWaitBlock&) = delete;

    bool Mapped() const { return map_ != nullptr; }
    uint64_t Reserved() const {
        const auto* wait = reinterpret_cast<const BlkLockWaitTag*>(map_ + KV_LOCK_WAIT_OFFSET);
        return __atomic_load_n(&wait->reserved, __ATOMIC_SEQ_CST);
    }

private:
    KvUniqueFd file_;
    uint8_t* map_ = nullptr;
};

// A waiter that died holding the reservation holds nobody up: the next taker finds it of nobody.
TEST_F(MutexTest, AReservedWaiterThatDiedHoldsNobodyUp) {
    const std::string name = UniqueName("dead-front");
    MutexPtr m = MakeMutex(name);
    ASSERT_EQ(KV_OK, KvMutexWait(m.get(), -1));
    const MappedWaitBlock block(name);
    ASSERT_TRUE(block.Mapped());
    Helper front({"try-mutex", name, "-1"});
    ASSERT_EQ("", front.Expect("ready"));
    // Kept waiting a whole slice, it reserves the mutex.
    ASSERT_TRUE(kvtest::WaitUntil(
        "the waiter's reservation", kvtest::kHelperWaitMs, [&] { return block.Reserved() != 0; },
        1));
    front.Kill();
    ASSERT_EQ(KV_OK, KvMutexRelease(m.get()));
    for (int take = 0; take < 3; ++take) {
        SCOPED_TRACE("take " + std::to_string(take));
        ASSERT_EQ(KV_OK, KvMutexWait(m.get(), 0));
        ASSERT_EQ(KV_OK, KvMutexRelease(m.get()));
    }
    EXPECT_EQ(0u, block.Reserved());
}

// What can be found written over a live mutex file's wait block, as the words from its start (the
// block of the older layout was six words long): a reservation of nobody, or of a process that
// does not wait; the mark of a wake nobody comes for; the older layout's block in use; every byte
// set; random bytes.
struct WrittenOver {
    const char* what;
    uint32_t words[6];
    uint32_t seed;  // random bytes from this seed instead, when not 0
};

// Whatever is written over the wait block of a live mutex costs its next takers one slice in all.
TEST_F(MutexTest, AWaitBlockWrittenOverCostsOneSlice) {
    constexpr uint32_t kAll = 0xFFFFFFFF;
    const uint64_t own = OwnReservation();
    const auto ownLow = static_cast<uint32_t>(own);
    const auto ownHigh = static_cast<uint32_t>(own >> 32);
    const WrittenOver cases[] = {
        {"a reservation of nobody", {0x7FFFFFF0, 77, 5, 0, 0, 0}, 0},
        {"a reservation of this process, which does not wait", {ownLow, ownHigh, 5, 0, 0, 0}, 0},
        {"a wake passed over that nobody comes for", {0xFFFFFFFE, 4, 5, 0, 0, 0}, 0},
        {"the older layout in use", {7, 2, (3u << 16) | 9, 5, 4, 0x12}, 0},
        {"every byte set", {kAll, kAll, kAll, kAll, kAll, kAll}, 0},
        {"random bytes", {}, 1},
        {"other random bytes", {}, 2},
        {"yet other random bytes", {}, 3},
    };
    constexpr int kHolds = 50;
    for (const WrittenOver& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = UniqueName("written-over");
        MutexPtr m = MakeMutex(name);
        uint32_t words[6];
        std::copy(std::begin(c.words), std::end(c.words), std::begin(words));
        if (c.seed != 0) {
            std::mt19937 random(c.seed);
            for (uint32_t& word : words) {
                word = static_cast<uint32_t>(random());
            }
        }
        ASSERT_EQ(KV_OK, KvMutexWait(m.get(), 0));  // its wait block mapped
        ASSERT_EQ(KV_OK, KvMutexRelease(m.get()));
        {
            const KvUniqueFd file(open(kvtest::MutexFilePath(name).c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_EQ(static_cast<ssize_t>(sizeof words),
                      pwrite(file.Get(), words, sizeof words, KV_LOCK_WAIT_OFFSET));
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
