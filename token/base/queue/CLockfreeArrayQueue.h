#pragma once
// A bounded ring of fixed 5,120-byte items in a block the caller provides (shared memory
// works too), pushed and popped by several threads or processes without a lock.
//
// Block layout (little-endian, all indices free-running u32, slot = index & (capacity - 1)):
// 0 capacity (a power of two, 0 = not set up), 4 reserve index, 8 read index, 12 commit index,
// 16 sequence word, 20 counter (i32), 24..63 zero, 64 the item slots, then one zero byte.
// capacity - 1 items fit.
//
// A producer reserves a slot by compare-and-swap only while no earlier producer is still
// copying (commit == reserve), copies its item and then publishes it by moving the commit
// index; so items become visible in reserve order and never before their copy is complete.
// A producer that finds an earlier one unfinished yields; after KV_QUEUE_PUSH_TRIES yields it
// gives up with KV_QUEUE_BUSY, and the caller may push again. Consumers take runs of
// published items and move the read index by compare-and-swap.

#include <cstdint>

constexpr uint32_t KV_QUEUE_ITEM_SIZE = 5120;
constexpr uint32_t KV_QUEUE_HEADER_SIZE = 64;
constexpr uint32_t KV_QUEUE_PUSH_TRIES = 999;

class CLockfreeArrayQueue {
public:
    // Push and Pop answers.
    static constexpr int32_t KV_QUEUE_OK = 0;
    static constexpr int32_t KV_QUEUE_FULL = -1;     // Push: no free slot
    static constexpr int32_t KV_QUEUE_EMPTY = -1;    // Pop: nothing published
    static constexpr int32_t KV_QUEUE_DETACHED = 1;  // or, for Pop, bad arguments
    static constexpr int32_t KV_QUEUE_BUSY = 2;      // Push: an earlier producer did not finish

    CLockfreeArrayQueue() = default;
    virtual ~CLockfreeArrayQueue() = default;
    CLockfreeArrayQueue(const CLockfreeArrayQueue&) = delete;
    CLockfreeArrayQueue& operator=(const CLockfreeArrayQueue&) = delete;

    // The block's size for a capacity: capacity x 5,120 + 65 (0 for capacity 0).
    static uint64_t BlockSize(uint32_t capacity);

    // Fails for a null block, a capacity that is not a power of two, a block size that is not
    // BlockSize(capacity), or a queue already attached. A new block (existing false) is
    // cleared; an existing one must already hold this capacity.
    bool Attach(uint8_t* block, uint32_t blockSize, uint32_t capacity, bool existing);

    int32_t Push(const uint8_t* item);
    // *count: the most items wanted on entry (buffer holds count x 5,120 bytes), the number
    // taken on return.
    int32_t Pop(uint8_t* buffer, uint32_t* count);
    // Skips up to count published items; true when none were there or they were skipped.
    bool Discard(uint32_t count);
    uint32_t Count() const;

    // The block's sequence word and bounded counter, for the users' own signalling.
    uint32_t GetSequence() const;
    bool BumpSequence();
    int32_t GetCounter() const;
    bool IncCounter();  // false when the counter is -1
    bool DecCounter();  // false when the counter is 0
    bool ResetCounter();

private:
    bool Attached() const;
    uint32_t* Word(uint32_t offset) const;
    uint8_t* Slot(uint32_t index) const;
    // The published items from the read index r, at most max.
    uint32_t Available(uint32_t r, uint32_t max) const;

    uint8_t* block_ = nullptr;
    uint32_t capacity_ = 0;
};
