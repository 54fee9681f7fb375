// The lock-free ring: its limits on one thread, 4 producers and 4 consumers moving 100,000
// items with none lost, duplicated or torn, and a producer in another process over shared
// memory.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "KvTestWait.h"
#include "base/queue/CLockfreeArrayQueue.h"

namespace {

using Q = CLockfreeArrayQueue;

// A word-aligned block for a capacity.
struct Block {
    // BlockSize is in bytes, and the word count rounds up so that a size not divisible by 4 still
    // fits. The member size has to be declared before words, because members are initialised in
    // declaration order and words reads it.
    explicit Block(uint32_t capacity)
        : size(static_cast<uint32_t>(Q::BlockSize(capacity))), words((size + 3) / 4) {}
    uint8_t* data() { return reinterpret_cast<uint8_t*>(words.data()); }
    uint32_t size;
    std::vector<uint32_t> words;
};

// Every byte of an item follows from its producer and number, so a torn copy shows.
void FillItem(uint8_t* item, uint32_t producer, uint32_t number) {
    std::memcpy(item, &producer, 4);
    std::memcpy(item + 4, &number, 4);
    // The sum is cut to a byte: producer 1, number 2 gives 131 + 14 + 8 = 153 at byte 8. Bytes
    // mixed from two different items will then normally break the pattern.
    for (uint32_t i = 8; i < KV_QUEUE_ITEM_SIZE; ++i) {
        item[i] = static_cast<uint8_t>(producer * 131 + number * 7 + i);
    }
}

// Both outputs are written before the pattern is checked, so after a false result they may be
// nonsense and must not be used as an index.
bool ItemIntact(const uint8_t* item, uint32_t* producer, uint32_t* number) {
    std::memcpy(producer, item, 4);
    std::memcpy(number, item + 4, 4);
    for (uint32_t i = 8; i < KV_QUEUE_ITEM_SIZE; ++i) {
        if (item[i] != static_cast<uint8_t>(*producer * 131 + *number * 7 + i)) {
            return false;
        }
    }
    return true;
}

TEST(LockfreeQueue, AttachRules) {
    Block four(4);
    Q q;
    EXPECT_FALSE(q.Attach(four.data(), four.size, 3, false));  // not a power of two
    EXPECT_FALSE(q.Attach(four.data(), four.size - 1, 4, false));
    EXPECT_FALSE(q.Attach(nullptr, four.size, 4, false));
    // The refused attaches must leave the queue detached, so a push reports that instead of
    // touching the block.
    EXPECT_EQ(q.Push(std::vector<uint8_t>(KV_QUEUE_ITEM_SIZE).data()), Q::KV_QUEUE_DETACHED);
    ASSERT_TRUE(q.Attach(four.data(), four.size, 4, false));
    EXPECT_FALSE(q.Attach(four.data(), four.size, 4, false));  // already attached
    // A second user of the same block must name the capacity it was set up with.
    Block eight(8);
    Q other;
    // Eight's size is passed along so that a size too small for 8 slots cannot be the reason for
    // the refusal; what remains is the capacity recorded in the block.
    EXPECT_FALSE(other.Attach(four.data(), eight.size, 8, true));
    EXPECT_TRUE(other.Attach(four.data(), four.size, 4, true));
}

TEST(LockfreeQueue, FullEmptyCountAndDiscard) {
    Block b(4);
    Q q;
    ASSERT_TRUE(q.Attach(b.data(), b.size, 4, false));
    std::vector<uint8_t> item(KV_QUEUE_ITEM_SIZE);
    // Four slots hold only three items: the fourth push must report full.
    for (uint32_t i = 0; i < 3; ++i) {
        FillItem(item.data(), 0, i);
        ASSERT_EQ(q.Push(item.data()), Q::KV_QUEUE_OK);
    }
    EXPECT_EQ(q.Push(item.data()), Q::KV_QUEUE_FULL);
    EXPECT_EQ(q.Count(), 3u);
    // Drops the oldest item, number 0, so the pop below returns numbers 1 and 2, which is why the
    // loop expects i + 1.
    ASSERT_TRUE(q.Discard(1));
    std::vector<uint8_t> out(10 * KV_QUEUE_ITEM_SIZE);
    // Going in, the count is the room in items; coming out, it is the number copied, 0 when the
    // ring is empty.
    uint32_t count = 10;
    ASSERT_EQ(q.Pop(out.data(), &count), Q::KV_QUEUE_OK);
    ASSERT_EQ(count, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        uint32_t producer = 0;
        uint32_t number = 0;
        ASSERT_TRUE(ItemIntact(out.data() + i * KV_QUEUE_ITEM_SIZE, &producer, &number));
        EXPECT_EQ(number, i + 1);
    }
    count = 10;
    EXPECT_EQ(q.Pop(out.data(), &count), Q::KV_QUEUE_EMPTY);
    EXPECT_EQ(count, 0u);
    // No room at all is answered with the detached code, although the queue is attached and empty.
    count = 0;
    EXPECT_EQ(q.Pop(out.data(), &count), Q::KV_QUEUE_DETACHED);
    EXPECT_TRUE(q.Discard(5));  // nothing to skip
    // The ring wraps: many rounds through four slots keep the order.
    for (uint32_t i = 0; i < 50; ++i) {
        FillItem(item.data(), 1, i);
        ASSERT_EQ(q.Push(item.data()), Q::KV_QUEUE_OK);
        count = 1;
        ASSERT_EQ(q.Pop(out.data(), &count), Q::KV_QUEUE_OK);
        uint32_t producer = 0;
        uint32_t number = 0;
        ASSERT_TRUE(ItemIntact(out.data(), &producer, &number));
        EXPECT_EQ(number, i);
    }
    EXPECT_EQ(q.Count(), 0u);
}

TEST(LockfreeQueue, SequenceAndBoundedCounter) {
    Block b(2);
    Q q;
    EXPECT_FALSE(q.IncCounter());
    ASSERT_TRUE(q.Attach(b.data(), b.size, 2, false));
    // The counter stops at zero: a decrement there is refused and leaves the value at 0.
    EXPECT_FALSE(q.DecCounter());
    EXPECT_EQ(q.GetCounter(), 0);
    EXPECT_TRUE(q.IncCounter());
    EXPECT_TRUE(q.IncCounter());
    EXPECT_EQ(q.GetCounter(), 2);
    EXPECT_TRUE(q.DecCounter());
    EXPECT_EQ(q.GetCounter(), 1);
    EXPECT_TRUE(q.ResetCounter());
    EXPECT_EQ(q.GetCounter(), 0);
    // Written straight into the block, over the counter's word at byte 20, since the calls
    // themselves won't take it below zero. An increment must refuse to start from a negative
    // value.
    const int32_t minusOne = -1;
    std::memcpy(b.data() + 20, &minusOne, 4);
    EXPECT_FALSE(q.IncCounter());
    // The sequence is a separate word: two bumps give 2 in spite of the spoiled counter.
    EXPECT_TRUE(q.BumpSequence());
    EXPECT_TRUE(q.BumpSequence());
    EXPECT_EQ(q.GetSequence(), 2u);
}

TEST(LockfreeQueue, FourProducersFourConsumersLoseAndRepeatNothing) {
    constexpr uint32_t kProducers = 4;
    constexpr uint32_t kConsumers = 4;
    constexpr uint32_t kPerProducer = 25000;
    constexpr uint32_t kTotal = kProducers * kPerProducer;
    // Only 16 slots for 100,000 items, so the ring goes round 6,250 times and the threads meet it
    // full or empty along the way.
    Block b(16);
    Q q;
    ASSERT_TRUE(q.Attach(b.data(), b.size, 16, false));
    // The trailing parentheses zero the array. Each item has its own cell, producer * 25000 +
    // number, so number 10 of producer 2 lands in cell 50010.
    std::unique_ptr<std::atomic<uint32_t>[]> seen(new std::atomic<uint32_t>[kTotal]());
    std::atomic<uint32_t> received{0};
    std::atomic<uint32_t> torn{0};
    std::atomic<uint32_t> outOfOrder{0};
    std::atomic<bool> stop{false};
    // Generous: a lost item would otherwise keep the consumers waiting for ever.
    const kvtest::CWait deadline("every item through the queue", 120000);

    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < kProducers; ++p) {
        // The producer number is captured by value, since the loop changes p while the threads are
        // running.
        threads.emplace_back([&, p] {
            std::vector<uint8_t> item(KV_QUEUE_ITEM_SIZE);
            for (uint32_t i = 0; i < kPerProducer && !stop; ++i) {
                FillItem(item.data(), p, i);
                int32_t rc;
                while ((rc = q.Push(item.data())) != Q::KV_QUEUE_OK && !stop) {
                    // Full and busy are the two answers worth retrying. A failed ASSERT only
                    // returns from this thread's lambda; the consumers then run to the deadline.
                    ASSERT_TRUE(rc == Q::KV_QUEUE_FULL || rc == Q::KV_QUEUE_BUSY) << rc;
                    sched_yield();
                }
            }
        });
    }
    for (uint32_t c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&] {
            std::vector<uint8_t> out(8 * KV_QUEUE_ITEM_SIZE);
            // Signed 64-bit values, so that -1 compares below number 0. The list is private to a
            // consumer because order holds only within what one consumer receives.
            std::vector<int64_t> lastOf(kProducers, -1);
            while (received < kTotal && !stop) {
                if (deadline.Over()) {
                    // The flag also releases producers stuck on a full ring, so that the joins
                    // below can finish.
                    stop = true;
                    break;
                }
                uint32_t count = 8;
                if (q.Pop(out.data(), &count) != Q::KV_QUEUE_OK) {
                    sched_yield();
                    continue;
                }
                for (uint32_t i = 0; i < count; ++i) {
                    uint32_t producer = 0;
                    uint32_t number = 0;
                    // The range checks come before the two numbers are used as indexes into lastOf
                    // and seen.
                    if (!ItemIntact(out.data() + i * KV_QUEUE_ITEM_SIZE, &producer, &number) ||
                        producer >= kProducers || number >= kPerProducer) {
                        ++torn;
                        continue;
                    }
                    // One producer's items are published in its order, so each consumer
                    // sees them rising.
                    if (number <= lastOf[producer]) {
                        ++outOfOrder;
                    }
                    lastOf[producer] = number;
                    ++seen[producer * kPerProducer + number];
                }
                // Torn items are counted too, so such a failure shows up as torn and not as a
                // timeout.
                received += count;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    ASSERT_FALSE(stop) << "items went missing: " << received << " of " << kTotal;
    EXPECT_EQ(received.load(), kTotal);
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(outOfOrder.load(), 0u);
    uint32_t wrong = 0;
    // A count of 0 means a lost item, 2 or more a repeated one; reading is free of races after the
    // joins.
    for (uint32_t i = 0; i < kTotal; ++i) {
        wrong += seen[i] != 1 ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(q.Count(), 0u);
}

TEST(LockfreeQueue, ProducerInAnotherProcess) {
    constexpr uint32_t kCapacity = 8;
    constexpr uint32_t kItems = 2000;
    const uint32_t size = static_cast<uint32_t>(Q::BlockSize(kCapacity));
    // MAP_SHARED keeps parent and child on the same pages after the fork; a private mapping would
    // be copied on the first write and the items would never arrive.
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* block = static_cast<uint8_t*>(map);
    Q consumer;
    // The block has to be set up before the fork, because the child joins it as an existing one.
    ASSERT_TRUE(consumer.Attach(block, size, kCapacity, false));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it neither runs the parent's exit handlers nor flushes
    // inherited output a second time. Status 2 tells a refused attach from success.
    if (child == 0) {
        Q producer;
        if (!producer.Attach(block, size, kCapacity, true)) {
            _exit(2);
        }
        std::vector<uint8_t> item(KV_QUEUE_ITEM_SIZE);
        for (uint32_t i = 0; i < kItems; ++i) {
            FillItem(item.data(), 9, i);
            while (producer.Push(item.data()) != Q::KV_QUEUE_OK) {
                sched_yield();
            }
        }
        _exit(0);
    }
    std::vector<uint8_t> out(4 * KV_QUEUE_ITEM_SIZE);
    uint32_t next = 0;
    const kvtest::CWait deadline("every item from the other process", 120000);
    while (next < kItems && !deadline.Over()) {
        uint32_t count = 4;
        if (consumer.Pop(out.data(), &count) != Q::KV_QUEUE_OK) {
            sched_yield();
            continue;
        }
        for (uint32_t i = 0; i < count; ++i, ++next) {
            uint32_t producer = 0;
            uint32_t number = 0;
            ASSERT_TRUE(ItemIntact(out.data() + i * KV_QUEUE_ITEM_SIZE, &producer, &number));
            // With a single producer and a single consumer the numbers must arrive without a gap,
            // not merely rising.
            ASSERT_EQ(number, next);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(next, kItems);
    munmap(map, size);
}

}  // namespace
