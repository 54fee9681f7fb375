// The process-id spin lock serialises the threads of a process and takes over a word whose holder
// can no longer release it; TryLock gives up on a holder that can. Each take-over case leaves such
// a word behind and lets a child process take the lock under an alarm, so that a lock that waits
// for ever fails the case instead of hanging the suite.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <thread>
#include <vector>

#include "KvTestWait.h"
#include "platform/os/KvPidSpinLock.h"

namespace {

constexpr unsigned kAlarmSeconds = 60;

enum class Holder { kParentBeforeFork, kDeadProcess, kSameProcessForever };

enum class Take { kLock, kTryLock };

struct TakeOverCase {
    const char* name;
    Holder holder;
    KvPidSpinLock::Scope scope;
    int mapping;  // MAP_PRIVATE: the word is copied into a forked child; MAP_SHARED: one word
    uint32_t patience;
    Take take;
    bool takes;  // whether the child gets the lock
};

bool ExitedWith(pid_t child, int code) {
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Runs in a child: takes the lock (twice for a holder that is this very process) and frees it;
// whether the child got it as the case expects.
bool ChildTakesLock(KvPidSpinLock* lock, const TakeOverCase& c) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(kAlarmSeconds * kvtest::TimeScale());
        if (c.holder == Holder::kSameProcessForever) {
            lock->Lock(c.scope);
        }
        bool took = true;
        if (c.take == Take::kTryLock) {
            took = lock->TryLock(c.scope, c.patience);
        } else {
            lock->Lock(c.scope, c.patience);
        }
        if (took) {
            lock->Unlock();
        }
        _exit(took ? 0 : 1);
    }
    return child > 0 && ExitedWith(child, c.takes ? 0 : 1);
}

TEST(KvPidSpinLock, SerialisesThreads) {
    KvPidSpinLock lock;
    uint32_t counter = 0;  // changed only under the lock, with plain reads and writes
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.Lock(KvPidSpinLock::Scope::kProcess);
                const uint32_t seen = __atomic_load_n(&counter, __ATOMIC_RELAXED);
                __atomic_store_n(&counter, seen + 1, __ATOMIC_RELAXED);
                lock.Unlock();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(static_cast<uint32_t>(kThreads * kRounds), counter);
}

TEST(KvPidSpinLock, TakesOverAWordOnlyWhereItsHolderCannotRelease) {
    const TakeOverCase cases[] = {
        {"a copy a forked child inherited", Holder::kParentBeforeFork,
         KvPidSpinLock::Scope::kProcess, MAP_PRIVATE, 0, Take::kLock, true},
        {"a shared word of a process that died", Holder::kDeadProcess,
         KvPidSpinLock::Scope::kShared, MAP_SHARED, 0, Take::kLock, true},
        {"a shared word held past the patience", Holder::kSameProcessForever,
         KvPidSpinLock::Scope::kShared, MAP_SHARED, 3, Take::kLock, true},
        {"TryLock: a copy a forked child inherited", Holder::kParentBeforeFork,
         KvPidSpinLock::Scope::kProcess, MAP_PRIVATE, 3, Take::kTryLock, true},
        {"TryLock: a shared word of a process that died", Holder::kDeadProcess,
         KvPidSpinLock::Scope::kShared, MAP_SHARED, 3, Take::kTryLock, true},
        {"TryLock gives up on a holder that is alive", Holder::kSameProcessForever,
         KvPidSpinLock::Scope::kShared, MAP_SHARED, 3, Take::kTryLock, false},
    };
    for (const TakeOverCase& c : cases) {
        SCOPED_TRACE(c.name);
        void* room = mmap(nullptr, sizeof(KvPidSpinLock), PROT_READ | PROT_WRITE,
                          c.mapping | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(MAP_FAILED, room);
        auto* lock = new (room) KvPidSpinLock();
        if (c.holder == Holder::kParentBeforeFork) {
            lock->Lock(c.scope);
        } else if (c.holder == Holder::kDeadProcess) {
            const pid_t holder = fork();
            if (holder == 0) {
                lock->Lock(c.scope);
                _exit(0);
            }
            ASSERT_TRUE(holder > 0 && ExitedWith(holder, 0));
        }
        EXPECT_TRUE(ChildTakesLock(lock, c));
        if (c.holder == Holder::kParentBeforeFork) {
            lock->Unlock();
        }
        munmap(room, sizeof(KvPidSpinLock));
    }
}

}  // namespace
