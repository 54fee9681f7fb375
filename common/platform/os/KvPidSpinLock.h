#pragma once
// A spin lock whose word holds the id of the process that took it (0: free), so that a holder
// which can no longer release it is recognised: a copy of the word inherited through fork()
// names the parent, and a word in memory that other processes map may name one that died.
// Waiters sleep 10 ms between tries. The lock is one 32-bit word, so it can sit in a shared
// record; all zero bytes are a free lock.

#include <cstdint>

class KvPidSpinLock {
public:
    // Where the word lives decides which holders are leftovers.
    enum class Scope {
        kProcess,  // this process's memory: another id came through fork() and is taken over
        kShared,   // shared memory: another id is taken over once that process is gone
    };

    constexpr KvPidSpinLock() = default;
    KvPidSpinLock(const KvPidSpinLock&) = delete;
    KvPidSpinLock& operator=(const KvPidSpinLock&) = delete;

    // Takes the lock. A patience of n (0: unlimited) takes it over from any holder, this
    // process included, after n waits: for a word whose every legitimate hold is short.
    void Lock(Scope scope, uint32_t patience = 0);
    // Frees the word when this process holds it.
    void Unlock();

private:
    uint32_t word_ = 0;
};
static_assert(sizeof(KvPidSpinLock) == sizeof(uint32_t), "one word in a shared record");
