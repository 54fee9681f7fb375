#pragma once
// A spin lock whose word holds the id of the process that took it (0: free), so that a holder
// which can no longer release it is recognised: a copy of the word inherited through fork()
// names the parent, and a word in memory that other processes map may name one that died.
// Waiters sleep 10 ms between tries. A KvPidSpinLock owns its word; a record laid out for other
// processes keeps a plain word (0 free) and uses the static forms. The one spin lock of the
// project: for holds that are short and rare (starts, stops, registries), never a hot path.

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
    void Lock(Scope scope, uint32_t patience = 0) { LockWord(&word_, scope, patience); }
    // Takes the lock unless it stays held through `waits` waits (0: as long as Lock; a holder
    // that is a leftover is taken over at once): false then, and the holder keeps it.
    bool TryLock(Scope scope, uint32_t waits) {
        return Take(&word_, scope, waits, AtLimit::kGiveUp);
    }
    // Frees the word when this process holds it.
    void Unlock() { UnlockWord(&word_); }

    // The same on a word kept in a record that other processes read as plain bytes.
    static void LockWord(uint32_t* word, Scope scope, uint32_t patience = 0);
    static void UnlockWord(uint32_t* word);

private:
    // What a full count of waits does: take the word over, or give up.
    enum class AtLimit { kTakeOver, kGiveUp };
    static bool Take(uint32_t* word, Scope scope, uint32_t waits, AtLimit atLimit);

    uint32_t word_ = 0;
};
