#include "base/queue/CLockfreeArrayQueue.h"

#include <sched.h>

#include <cstring>

#include "platform/os/Atomic_ops.h"

namespace {

constexpr uint32_t kCapacity = 0;
constexpr uint32_t kReserve = 4;
constexpr uint32_t kRead = 8;
constexpr uint32_t kCommit = 12;
constexpr uint32_t kSequence = 16;
constexpr uint32_t kCounter = 20;

uint32_t Load(const uint32_t* word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

// Slot bytes move word by word as relaxed atomics: a consumer may read a slot that a producer
// is refilling after another consumer took it. That copy is thrown away (its read-index swap
// fails), and copying this way keeps the overlap a defined one. Slots are word-aligned; the
// caller's buffer need not be.
void CopyToSlot(uint8_t* slot, const uint8_t* item) {
    auto* words = reinterpret_cast<uint32_t*>(slot);
    for (uint32_t i = 0; i < KV_QUEUE_ITEM_SIZE / 4; ++i) {
        uint32_t v;
        std::memcpy(&v, item + 4 * i, 4);
        __atomic_store_n(words + i, v, __ATOMIC_RELAXED);
    }
}

void CopyFromSlot(uint8_t* item, const uint8_t* slot) {
    const auto* words = reinterpret_cast<const uint32_t*>(slot);
    for (uint32_t i = 0; i < KV_QUEUE_ITEM_SIZE / 4; ++i) {
        const uint32_t v = __atomic_load_n(words + i, __ATOMIC_RELAXED);
        std::memcpy(item + 4 * i, &v, 4);
    }
}

}  // namespace

uint64_t CLockfreeArrayQueue::BlockSize(uint32_t capacity) {
    return capacity == 0
               ? 0
               : static_cast<uint64_t>(capacity) * KV_QUEUE_ITEM_SIZE + KV_QUEUE_HEADER_SIZE + 1;
}

bool CLockfreeArrayQueue::Attach(uint8_t* block, uint32_t blockSize, uint32_t capacity,
                                 bool existing) {
    if (block == nullptr || capacity == 0 || (capacity & (capacity - 1)) != 0 ||
        blockSize != BlockSize(capacity) || block_ != nullptr ||
        reinterpret_cast<uintptr_t>(block) % 4 != 0) {
        return false;
    }
    if (!existing) {
        std::memset(block, 0, blockSize);
        __atomic_store_n(reinterpret_cast<uint32_t*>(block + kCapacity), capacity,
                         __ATOMIC_RELEASE);
    } else if (Load(reinterpret_cast<uint32_t*>(block + kCapacity)) != capacity) {
        return false;
    }
    block_ = block;
    capacity_ = capacity;
    return true;
}

bool CLockfreeArrayQueue::Attached() const {
    return block_ != nullptr && capacity_ != 0 && Load(Word(kCapacity)) == capacity_;
}

uint32_t* CLockfreeArrayQueue::Word(uint32_t offset) const {
    return reinterpret_cast<uint32_t*>(block_ + offset);
}

uint8_t* CLockfreeArrayQueue::Slot(uint32_t index) const {
    return block_ + KV_QUEUE_HEADER_SIZE +
           static_cast<uint64_t>(index & (capacity_ - 1)) * KV_QUEUE_ITEM_SIZE;
}

uint32_t CLockfreeArrayQueue::Available(uint32_t r, uint32_t max) const {
    const uint32_t c = Load(Word(kCommit));
    uint32_t n = c - r;
    // A stale read index (another consumer moved on) can make the distance look larger than
    // the ring; such a pass is thrown away by the failing swap.
    if (n >= capacity_) {
        n = capacity_ - 1;
    }
    return n < max ? n : max;
}

int32_t CLockfreeArrayQueue::Push(const uint8_t* item) {
    if (!Attached() || item == nullptr) {
        return KV_QUEUE_DETACHED;
    }
    const uint32_t mask = capacity_ - 1;
    uint32_t yields = 0;
    for (;;) {
        const uint32_t w = Load(Word(kReserve));
        const uint32_t r = Load(Word(kRead));
        const uint32_t c = Load(Word(kCommit));
        if (((w + 1) & mask) == (r & mask)) {
            return KV_QUEUE_FULL;
        }
        if (c != w) {
            // An earlier producer is still copying: only it may publish its slot.
            if (++yields > KV_QUEUE_PUSH_TRIES) {
                return KV_QUEUE_BUSY;
            }
            sched_yield();
            continue;
        }
        if (KvAtomicCAS32(Word(kReserve), w, w + 1) == 0) {
            yields = 0;
            continue;
        }
        CopyToSlot(Slot(w), item);
        // Cannot fail: the commit index moves only here, by the producer holding reserve w.
        KvAtomicCAS32(Word(kCommit), w, w + 1);
        return KV_QUEUE_OK;
    }
}

int32_t CLockfreeArrayQueue::Pop(uint8_t* buffer, uint32_t* count) {
    if (count == nullptr) {
        return KV_QUEUE_DETACHED;
    }
    const uint32_t wanted = *count;
    *count = 0;
    if (wanted == 0 || buffer == nullptr || !Attached()) {
        return KV_QUEUE_DETACHED;
    }
    for (;;) {
        const uint32_t r = Load(Word(kRead));
        const uint32_t n = Available(r, wanted);
        if (n == 0) {
            return KV_QUEUE_EMPTY;
        }
        for (uint32_t i = 0; i < n; ++i) {
            CopyFromSlot(buffer + static_cast<uint64_t>(i) * KV_QUEUE_ITEM_SIZE, Slot(r + i));
        }
        if (KvAtomicCAS32(Word(kRead), r, r + n) != 0) {
            *count = n;
            return KV_QUEUE_OK;
        }
    }
}

bool CLockfreeArrayQueue::Discard(uint32_t count) {
    if (!Attached()) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    const uint32_t r = Load(Word(kRead));
    const uint32_t n = Available(r, count);
    return n == 0 || KvAtomicCAS32(Word(kRead), r, r + n) != 0;
}

uint32_t CLockfreeArrayQueue::Count() const {
    if (!Attached()) {
        return 0;
    }
    // Free-running indices: the unsigned difference is right across their wrap.
    return Load(Word(kReserve)) - Load(Word(kRead));
}

uint32_t CLockfreeArrayQueue::GetSequence() const {
    return Attached() ? Load(Word(kSequence)) : 0;
}

bool CLockfreeArrayQueue::BumpSequence() {
    if (!Attached()) {
        return false;
    }
    KvAtomicAdd32(Word(kSequence), 1);
    return true;
}

int32_t CLockfreeArrayQueue::GetCounter() const {
    return Attached() ? static_cast<int32_t>(Load(Word(kCounter))) : 0;
}

bool CLockfreeArrayQueue::IncCounter() {
    if (!Attached()) {
        return false;
    }
    for (;;) {
        const uint32_t v = Load(Word(kCounter));
        if (static_cast<int32_t>(v) == -1) {
            return false;
        }
        if (KvAtomicCAS32(Word(kCounter), v, v + 1) != 0) {
            return true;
        }
    }
}

bool CLockfreeArrayQueue::DecCounter() {
    if (!Attached()) {
        return false;
    }
    for (;;) {
        const uint32_t v = Load(Word(kCounter));
        if (v == 0) {
            return false;
        }
        if (KvAtomicCAS32(Word(kCounter), v, v - 1) != 0) {
            return true;
        }
    }
}

bool CLockfreeArrayQueue::ResetCounter() {
    if (!Attached()) {
        return false;
    }
    const uint32_t v = Load(Word(kCounter));
    return KvAtomicCAS32(Word(kCounter), v, 0) != 0;
}
