/*
 * Runs threads through KvThreadBegin and KvThreadEnd with three kinds of body: one that returns at
 * once, one that polls for the stop request and one that never looks. The bodies report through a
 * Probe on the test's stack, so a test must see its thread finished before it returns. The flags
 * tell a normal return from a cancellation.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "KvTestWait.h"
#include "platform/os/KvOs.h"
#include "platform/os/KvThread.h"
#include "platform/os/KvTiming.h"

namespace {

struct Probe {
    BlkThreadTag* self = nullptr;
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> unwound{false};
};

// Marks the probe when the thread's stack is unwound, which cancellation does as well.
struct UnwindMark {
    Probe* probe;
    ~UnwindMark() { probe->unwound = true; }
};

void* ReturnAtOnce(void* arg) {
    static_cast<Probe*>(arg)->returned = true;
    return arg;
}

// Polls for the stop request about once a millisecond. The returned flag is set after the loop, so
// it proves that the body left by itself and was not cancelled in its sleep.
void* UntilAsked(void* arg) {
    auto* probe = static_cast<Probe*>(arg);
    probe->started = true;
    while (!probe->started || KvThreadShouldExit(probe->self) == 0) {
        KvOsSleep(1);
    }
    probe->returned = true;
    return nullptr;
}

// Can end only by cancellation, which unwinds the stack and so runs the destructor of mark;
// returned stays false.
void* NeverLooks(void* arg) {
    auto* probe = static_cast<Probe*>(arg);
    UnwindMark mark{probe};
    probe->started = true;
    for (;;) {
        KvOsSleep(10);  // a cancellation point
    }
    return nullptr;
}

TEST(Thread, FinishedThreadIsCollectedWithoutGracePeriod) {
    Probe probe;
    BlkThreadTag* t = nullptr;
    ASSERT_EQ(KV_OK, KvThreadBegin(ReturnAtOnce, &probe, &t));
    // The state is still new even if the body has already returned, because running the body does
    // not change it.
    EXPECT_EQ(KV_THREAD_NEW, KvThreadGetState(t));
    // Timed from its return, so that only the collection counts, not a slow start.
    ASSERT_TRUE(
        kvtest::WaitUntil("the thread's return", 60000, [&] { return probe.returned.load(); }));
    BlkTimingTag* sw = KvTimingStart();
    ASSERT_EQ(KV_OK, KvThreadEnd(t));
    // A thread that has returned is not given the 2.9 s grace of one that keeps running.
    EXPECT_LT(KvTimingEnd(&sw, nullptr), 2900u);
    EXPECT_TRUE(probe.returned);
}

TEST(Thread, CooperativeThreadSeesStopRequest) {
    Probe probe;
    ASSERT_EQ(KV_OK, KvThreadBegin(UntilAsked, &probe, &probe.self));
    ASSERT_EQ(KV_OK, KvThreadSetState(probe.self, KV_THREAD_RUNNING));
    EXPECT_EQ(KV_THREAD_RUNNING, KvThreadGetState(probe.self));
    // Running, so that the stop request's grace is the thread's to use however slow its start.
    ASSERT_TRUE(
        kvtest::WaitUntil("the thread's start", 60000, [&] { return probe.started.load(); }));
    ASSERT_EQ(KV_OK, KvThreadEnd(probe.self));
    EXPECT_TRUE(probe.returned);
}

TEST(Thread, ThreadIgnoringStopRequestIsCancelled) {
    Probe probe;
    BlkThreadTag* t = nullptr;
    ASSERT_EQ(KV_OK, KvThreadBegin(NeverLooks, &probe, &t));
    // Ending succeeds although the thread had to be cancelled; the probe's flags alone show which
    // way it went.
    ASSERT_EQ(KV_OK, KvThreadEnd(t));
    EXPECT_TRUE(probe.unwound);
    EXPECT_FALSE(probe.returned);
}

TEST(Thread, BadArgumentsAndStates) {
    Probe probe;
    BlkThreadTag* t = nullptr;
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvThreadBegin(nullptr, &probe, &t));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvThreadBegin(ReturnAtOnce, &probe, nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvThreadEnd(nullptr));
    BlkThreadTag empty{};
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvThreadEnd(&empty));
    EXPECT_EQ(0u, KvThreadShouldExit(nullptr));
    EXPECT_EQ(0u, KvThreadGetState(nullptr));
    // 0 is also what KvThreadGetState answers for a null thread, so it cannot be set as a state.
    for (uint32_t state : {0u, 4u}) {
        EXPECT_EQ(KV_ERR_INVALID_PARAM, KvThreadSetState(&empty, state));
    }
    EXPECT_EQ(KV_OK, KvThreadSetState(&empty, KV_THREAD_STOPPING));
    EXPECT_EQ(1u, KvThreadShouldExit(&empty));
}

TEST(Thread, CloseHandleLeavesThreadRunning) {
    Probe probe;
    BlkThreadTag* t = nullptr;
    ASSERT_EQ(KV_OK, KvThreadBegin(ReturnAtOnce, &probe, &t));
    // The id is copied out first, since t is not touched again once its handle is closed.
    const uint64_t id = t->threadId;
    EXPECT_EQ(KV_OK, KvThreadCloseHandle(t));
    // Waiting by id keeps probe alive until the thread is done with it.
    EXPECT_EQ(KV_OK, LinuxWaitThreadToExit(id, nullptr));
    EXPECT_TRUE(probe.returned);
}

}  // namespace
