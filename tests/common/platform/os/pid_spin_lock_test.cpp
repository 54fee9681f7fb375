// The process-id spin lock takes over a word whose holder can no longer release it. Each case
// leaves such a word behind and lets a child process take the lock under an alarm, so that a
// lock that waits for ever fails the case instead of hanging the suite.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>

#include "KvTestWait.h"
#include "platform/os/KvPidSpinLock.h"

namespace {

constexpr unsigned kAlarmSeconds = 60;

enum class Holder { kParentBeforeFork, kDeadProcess, kSameProcessForever };

struct TakeOverCase {
    const char* name;
    Holder holder;
    KvPidSpinLock::Scope scope;
    int mapping;  // MAP_PRIVATE: the word is copied into a forked child; MAP_SHARED: one word
    uint32_t patience;
};

bool ExitedWith(pid_t child, int code) {
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Runs in a child: takes the lock (twice for a holder that is this very process) and frees it.
bool ChildTakesLock(KvPidSpinLock* lock, const TakeOverCase& c) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(kAlarmSeconds * kvtest::TimeScale());
        if (c.holder == Holder::kSameProcessForever) {
            lock->Lock(c.scope);
        }
        lock->Lock(c.scope, c.patience);
        lock->Unlock();
        _exit(0);
    }
    return child > 0 && ExitedWith(child, 0);
}

TEST(KvPidSpinLock, TakesOverAWordItsHolderCannotRelease) {
    const TakeOverCase cases[] = {
        {"a copy a forked child inherited", Holder::kParentBeforeFork,
         KvPidSpinLock::Scope::kProcess, MAP_PRIVATE, 0},
        {"a shared word of a process that died", Holder::kDeadProcess,
         KvPidSpinLock::Scope::kShared, MAP_SHARED, 0},
        {"a shared word held past the patience", Holder::kSameProcessForever,
         KvPidSpinLock::Scope::kShared, MAP_SHARED, 3},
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
