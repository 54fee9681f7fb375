#include "crypto/rand/KvForkWiped.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>

void* KvForkWipedAlloc(size_t size, bool* wiped) {
    *wiped = false;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t length = (size + page - 1) / page * page;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    madvise(p, length, MADV_DONTDUMP);  // best effort: the secrets stay out of core dumps
    *wiped = madvise(p, length, MADV_WIPEONFORK) == 0;
    return p;
}

namespace {

// The process id, and 1 once it is set; both read 0 in a forked child.
struct PidMark {
    std::atomic<pid_t> pid;
    std::atomic<int> set;
};

PidMark* Mark() {
    static PidMark* mark = [] {
        bool wiped = false;
        void* p = KvForkWipedAlloc(sizeof(PidMark), &wiped);
        return wiped ? new (p) PidMark() : nullptr;  // without wiping, ask the kernel each time
    }();
    return mark;
}

}  // namespace

pid_t KvForkWipedPid() {
    PidMark* mark = Mark();
    if (mark != nullptr && mark->set.load(std::memory_order_acquire) != 0) {
        return mark->pid.load(std::memory_order_relaxed);
    }
    const pid_t pid = getpid();
    if (mark != nullptr) {
        mark->pid.store(pid, std::memory_order_relaxed);
        mark->set.store(1, std::memory_order_release);
    }
    return pid;
}
