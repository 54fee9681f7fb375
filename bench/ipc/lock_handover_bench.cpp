// What a cross-process lock costs the processes that queue for it, as processes signing on one
// token queue for its device lock: `n` processes take the lock in turn, hold it for a while and
// work outside it for a while (both spent on the clock, never asleep), so that with 16 of them
// nearly every take waits for another process and is handed the lock when that one lets go.
//   - "hand-over/ours/<n>": the named mutex that guards a token (record lock and futex wait);
//   - "hand-over/pthread/<n>": a process-shared robust pthread mutex in a shared mapping, the
//     plainest lock whose waiters sleep in the kernel until a holder lets go.
// Counters: "lock_us", the CPU time each take and release costs the calling process (its own
// thread CPU clock, read around the two calls); "sleeps", the times per take the process went to
// sleep (voluntary context switches; the work in and out of the lock never sleeps); "per_cpu_s",
// takes per CPU second of the lock calls, which the closing table compares, with the rate of
// takes per second. From 1 to 16 processes the growth of "lock_us" is what a hand-over costs on
// this machine: the sleep and the wake-up of a waiter, which no lock whose waiters sleep can
// avoid.
//
// --burners=<n> keeps n more processes spinning on the benchmark's CPUs for the whole run.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../support/KvBenchFlags.h"
#include "../support/KvBenchMain.h"
#include "../support/KvRatioReporter.h"
#include "KvCpuBurners.h"
#include "platform/ipc/KvMutex.h"

namespace {

constexpr int kTakes = 300;
constexpr std::chrono::microseconds kHold(100);
constexpr std::chrono::microseconds kOutside(100);

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void Spin(std::chrono::microseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
    }
}

class ILock {
public:
    virtual ~ILock() = default;
    virtual bool Take() = 0;
    virtual bool Give() = 0;
};

class COursLock : public ILock {
public:
    explicit COursLock(const std::string& name) {
        if (KvMutexCreate(name.c_str(), &mutex_) != KV_OK) {
            mutex_ = nullptr;
        }
    }
    ~COursLock() override {
        if (mutex_ != nullptr) {
            KvMutexDestroy(mutex_);
        }
    }
    bool Take() override { return mutex_ != nullptr && KvMutexWait(mutex_, -1) == KV_OK; }
    bool Give() override { return KvMutexRelease(mutex_) == KV_OK; }

private:
    BlkUnixMutexTag* mutex_ = nullptr;
};

class CPthreadLock : public ILock {
public:
    explicit CPthreadLock(pthread_mutex_t* shared) : mutex_(shared) {}
    bool Take() override {
        const int rc = pthread_mutex_lock(mutex_);
        return rc == 0 || (rc == EOWNERDEAD && pthread_mutex_consistent(mutex_) == 0);
    }
    bool Give() override { return pthread_mutex_unlock(mutex_) == 0; }

private:
    pthread_mutex_t* mutex_;
};

// The robust, process-shared mutex of the peer, in a mapping every child inherits.
class CSharedPthreadMutex {
public:
    CSharedPthreadMutex() {
        void* map = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            return;
        }
        mutex_ = static_cast<pthread_mutex_t*>(map);
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~CSharedPthreadMutex() {
        if (mutex_ != nullptr) {
            pthread_mutex_destroy(mutex_);
            munmap(mutex_, sizeof(pthread_mutex_t));
        }
    }
    pthread_mutex_t* Get() const { return mutex_; }

private:
    pthread_mutex_t* mutex_ = nullptr;
};

struct Tally {
    double failures = 0;
    double cpu = 0;
    double sleeps = 0;
};

// One child's turns once the parent's go arrives; writes "failures cpu sleeps".
int TakeTurns(ILock* lock, int go, int out) {
    char byte = 0;
    if (read(go, &byte, 1) != 1) {
        return 1;
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    Tally tally;
    for (int n = 0; n < kTakes; ++n) {
        double start = ThreadCpuSeconds();
        const bool taken = lock->Take();
        tally.cpu += ThreadCpuSeconds() - start;
        if (!taken) {
            ++tally.failures;
            continue;
        }
        Spin(kHold);
        start = ThreadCpuSeconds();
        tally.failures += lock->Give() ? 0 : 1;
        tally.cpu += ThreadCpuSeconds() - start;
        Spin(kOutside);
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    tally.sleeps = static_cast<double>(after.ru_nvcsw - before.ru_nvcsw);
    dprintf(out, "%.0f %.9f %.0f\n", tally.failures, tally.cpu, tally.sleeps);
    return 0;
}

struct Child {
    pid_t pid = -1;
    int go = -1;   // parent's write end
    int out = -1;  // parent's read end
};

Child Start(bool peer, const std::string& name, pthread_mutex_t* shared) {
    int go[2];
    int out[2];
    Child child;
    if (pipe(go) != 0) {
        return child;
    }
    if (pipe(out) != 0) {
        close(go[0]);
        close(go[1]);
        return child;
    }
    child.pid = fork();
    if (child.pid < 0) {
        for (const int fd : {go[0], go[1], out[0], out[1]}) {
            close(fd);
        }
        return child;
    }
    if (child.pid == 0) {
        close(go[1]);
        close(out[0]);
        std::unique_ptr<ILock> lock;
        if (peer) {
            lock = std::make_unique<CPthreadLock>(shared);
        } else {
            lock = std::make_unique<COursLock>(name);
        }
        const int rc = TakeTurns(lock.get(), go[0], out[1]);
        lock.reset();
        _exit(rc);
    }
    close(go[0]);
    close(out[1]);
    child.go = go[1];
    child.out = out[0];
    return child;
}

// Reads the child's line and reaps it; false when it failed.
bool Finish(const Child& child, Tally* tally) {
    char line[128] = {};
    size_t used = 0;
    for (ssize_t got = 1; got > 0 && used < sizeof line - 1;) {
        got = read(child.out, line + used, sizeof line - 1 - used);
        used += got > 0 ? static_cast<size_t>(got) : 0;
    }
    close(child.out);
    int status = 0;
    const bool exited = waitpid(child.pid, &status, 0) == child.pid && WIFEXITED(status) &&
                        WEXITSTATUS(status) == 0;
    Tally t;
    if (!exited || std::sscanf(line, "%lf %lf %lf", &t.failures, &t.cpu, &t.sleeps) != 3) {
        return false;
    }
    tally->failures += t.failures;
    tally->cpu += t.cpu;
    tally->sleeps += t.sleeps;
    return true;
}

void HandOver(benchmark::State& state, bool peer, int processes) {
    const std::string name = "bench-handover-" + std::to_string(getpid());
    CSharedPthreadMutex shared;
    if (peer && shared.Get() == nullptr) {
        state.SkipWithError("no shared mapping for the pthread mutex");
        return;
    }
    Tally tally;
    for (auto _ : state) {
        std::vector<Child> children;
        for (int i = 0; i < processes; ++i) {
            children.push_back(Start(peer, name, shared.Get()));
        }
        const auto start = std::chrono::steady_clock::now();
        for (const Child& child : children) {
            if (child.go >= 0) {
                (void)!write(child.go, "g", 1);
                close(child.go);
            }
        }
        bool ok = true;
        for (const Child& child : children) {
            ok = child.pid > 0 && Finish(child, &tally) && ok;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        if (!ok) {
            state.SkipWithError("a process failed");
            return;
        }
    }
    const double takes = static_cast<double>(state.iterations() * processes * kTakes);
    state.counters["lost"] = tally.failures;
    state.counters["lock_us"] = tally.cpu / takes * 1e6;
    state.counters["sleeps"] = tally.sleeps / takes;
    state.counters["per_cpu_s"] = tally.cpu > 0 ? takes / tally.cpu : 0;
    state.SetItemsProcessed(static_cast<int64_t>(takes));
}

}  // namespace

int main(int argc, char** argv) {
    // Ours and the peer alternate, so that load from elsewhere on the machine hits both alike.
    for (const int processes : {1, 16}) {
        for (const bool peer : {false, true}) {
            const std::string name = std::string("hand-over/") + (peer ? "pthread" : "ours");
            benchmark::RegisterBenchmark(name.c_str(), HandOver, peer, processes)
                ->Arg(processes)
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        }
    }
    KvRatioRunsReporter reporter({"pthread"}, {{"items_per_second", "takes per second", 1, true},
                                               {"per_cpu_s", "takes per lock CPU second", 1}});
    const KvCpuBurners busy(std::atoi(KvBenchTakeFlag(&argc, argv, "burners").c_str()));
    return KvBenchRun(argc, argv, {}, &reporter);
}
