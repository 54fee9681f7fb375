#include "platform/os/KvPidSpinLock.h"

#include "platform/os/Atomic_ops.h"
#include "platform/os/LinuxGlobalApi.h"

namespace {
constexpr uint32_t kSpinSleepMs = 10;
}

bool KvPidSpinLock::Take(uint32_t* word, Scope scope, uint32_t waits, AtLimit atLimit) {
    const uint32_t self = GetCurrentProcessId();
    for (uint32_t tries = 0;; ++tries) {
        const uint32_t holder = KvAtomicCASVal32(word, 0, self);
        if (holder == 0) {
            return true;
        }
        const bool leftover =
            holder != self && (scope == Scope::kProcess || UnixProcessIsAlive(holder) == 0);
        const bool limit = waits != 0 && tries >= waits;
        if (limit && !leftover && atLimit == AtLimit::kGiveUp) {
            return false;
        }
        if (leftover || limit) {
            if (KvAtomicCAS32(word, holder, self) != 0) {
                return true;
            }
            continue;
        }
        Sleep(kSpinSleepMs);
    }
}

void KvPidSpinLock::LockWord(uint32_t* word, Scope scope, uint32_t patience) {
    Take(word, scope, patience, AtLimit::kTakeOver);
}

void KvPidSpinLock::UnlockWord(uint32_t* word) {
    KvAtomicCAS32(word, GetCurrentProcessId(), 0);
}
