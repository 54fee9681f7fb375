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

#include "platform/os/KvOs.h"

class KvForkCheck {
public:
    constexpr KvForkCheck() = default;

    // True once in each process that did not make the state it guards. Asked at the top of
    // every entry (hundreds of times per signature), so the usual answer is a plain load: an
    // exchange on every call stalls the CPU until its stores drain.
    bool InNewProcess() {
        const uint32_t self = KvOsGetCurrentPid();
        if (owner_.load(std::memory_order_acquire) == self) {
            return false;
        }
        const uint32_t seen = owner_.exchange(self, std::memory_order_acq_rel);
        return seen != 0 && seen != self;
    }

private:
    std::atomic<uint32_t> owner_{0};
};
