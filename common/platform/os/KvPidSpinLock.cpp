#include "platform/os/KvPidSpinLock.h"

#include "platform/os/Atomic_ops.h"
#include "platform/os/LinuxGlobalApi.h"

namespace {
constexpr uint32_t kSpinSleepMs = 10;
}

void KvPidSpinLock::LockWord(uint32_t* word, Scope scope, uint32_t patience) {
    const uint32_t self = GetCurrentProcessId();
    for (uint32_t tries = 0;; ++tries) {
        const uint32_t holder = KvAtomicCASVal32(word, 0, self);
        if (holder == 0) {
            return;
        }
        const bool leftover =
            holder != self && (scope == Scope::kProcess || UnixProcessIsAlive(holder) == 0);
        if (leftover || (patience != 0 && tries >= patience)) {
            if (KvAtomicCAS32(word, holder, self) != 0) {
                return;
            }
            continue;
        }
        Sleep(kSpinSleepMs);
    }
}

void KvPidSpinLock::UnlockWord(uint32_t* word) {
    KvAtomicCAS32(word, GetCurrentProcessId(), 0);
}
