#pragma once
// Tells a module's per-process state apart from what a forked child inherited.
//
// A child of fork() starts with a copy of its parent's memory: registries that list the
// parent's descriptors, reference counts of the parent's starts, and locks that a parent
// thread (which does not exist in the child) may have held at the moment of the fork. Each
// module keeps one KvForkCheck beside such state and asks it at the top of its entry points;
// the first call in a new process gets true exactly once, and the module then drops (never
// frees, never locks) what it inherited.

#include <atomic>
#include <cstdint>

#include "KvOs.h"

class KvForkCheck {
public:
    constexpr KvForkCheck() = default;

    // True once in each process that did not make the state it guards.
    bool InNewProcess() {
        const uint32_t self = KvOsGetCurrentPid();
        const uint32_t seen = owner_.exchange(self, std::memory_order_acq_rel);
        return seen != 0 && seen != self;
    }

private:
    std::atomic<uint32_t> owner_{0};
};
