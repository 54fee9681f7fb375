/*
 * Checks events between processes: a test creates or opens one through the KvEvent calls, starts
 * Helper processes on the same name, and compares the result codes they print in hex. Beside the
 * library's results, the tests look at the kernel's semaphore set itself, by its id or by the key
 * of the name, to see who is blocked and whether the set is gone after the last close. Helpers
 * report each stage on a line of its own, and the tests read these lines before the next step so
 * that the order between processes is fixed.
 */
#include <sys/sem.h>

#include "platform/ipc/KvEvent.h"
#include "ipc_fixture.h"

namespace {

using kvtest::Helper;
using kvtest::UniqueName;

using EventTest = IpcTest;

// Waits (bounded) until n processes are blocked on the event's signal.
bool WaitForWaiters(int semId, int n) {
    // GETNCNT counts the processes asleep until semaphore 0 grows, so a helper that has printed
    // its line but not yet gone to sleep is not counted. A failing semctl gives -1, which matches
    // no count asked for here.
    return kvtest::WaitUntil(
        std::to_string(n) + " processes blocked on the event", kvtest::kHelperWaitMs,
        [&] { return semctl(semId, 0, GETNCNT) == n; }, 1);
}

bool SetExists(int semId) {
    semid_ds ds{};
    return semctl(semId, 0, IPC_STAT, &ds) == 0;
}

TEST_F(EventTest, OneSetWakesExactlyOneWaiterInAnotherProcess) {
    const std::string name = UniqueName("wake-one");
    BlkUnixEventTag* e = nullptr;
    int32_t created = -1;
    ASSERT_EQ(KV_OK, KvEventCreateEx(name.c_str(), &created, &e));
    EXPECT_EQ(1, created);
    // The helpers' limit is this long so that the one left waiting does not time out while the
    // test is still looking at the other.
    const std::string limit = std::to_string(kvtest::ScaledMs(kvtest::kHelperWaitMs));
    Helper first({"wait-event", name, limit});
    Helper second({"wait-event", name, limit});
    for (Helper* h : {&first, &second}) {
        // A 0 shows that the helper joined this process's event instead of making one of its own.
        EXPECT_EQ("0", h->Expect("created "));
        ASSERT_EQ("", h->Expect("ready"));
    }
    // Both are blocked on the signal before it is given.
    ASSERT_TRUE(WaitForWaiters(e->semId, 2));
    ASSERT_EQ(KV_OK, KvEventSet(e));
    Helper* woken = nullptr;
    kvtest::WaitUntil(
        "a helper woken by the event", kvtest::kHelperWaitMs,
        [&] {
            // Either helper may be the one woken, so both are polled in turn without blocking on
            // one. Only a success line counts: a helper that timed out prints another code.
            for (Helper* h : {&first, &second}) {
                if (h->ReadLine(0) == "rc 00000000") {
                    woken = h;
                }
            }
            return woken != nullptr;
        },
        10);
    ASSERT_NE(nullptr, woken);
    // The other one still waits, and nothing is left of the signal for this process.
    EXPECT_EQ(1, semctl(e->semId, 0, GETNCNT));
    EXPECT_EQ(KV_ERR_TIMEOUT, KvEventWait(e, 0));
    Helper& other = woken == &first ? second : first;
    ASSERT_EQ(KV_OK, KvEventSet(e));
    EXPECT_EQ("00000000", other.Expect("rc "));
    EXPECT_EQ(0, first.Wait());
    EXPECT_EQ(0, second.Wait());
    // Two signals went to two waiters, so a further wait must find none.
    EXPECT_EQ(KV_ERR_TIMEOUT, KvEventWait(e, 10));
    // The id is copied first because the handle is not to be read after a successful close.
    const int semId = e->semId;
    ASSERT_EQ(KV_OK, KvEventClose(e));
    EXPECT_FALSE(SetExists(semId));
}

TEST_F(EventTest, WaitWithTimeLimitTimesOutInOtherProcess) {
    const std::string name = UniqueName("timeout");
    Helper waiter({"wait-event", name, "50"});
    EXPECT_EQ("1", waiter.Expect("created "));
    EXPECT_EQ("e060000b", waiter.Expect("rc "));
    EXPECT_EQ(0, waiter.Wait());
    // The helper was the event's only user, so the set must go with it even though its wait
    // failed.
    EXPECT_FALSE(kvtest::SemaphoreKeyListed(kvtest::EventKey(name)));
}

TEST_F(EventTest, SetsBeforeAWaitCountAsOne) {
    const std::string name = UniqueName("twice");
    BlkUnixEventTag* e = nullptr;
    ASSERT_EQ(KV_OK, KvEventCreate(name.c_str(), &e));
    ASSERT_EQ(KV_OK, KvEventSet(e));
    ASSERT_EQ(KV_OK, KvEventSet(e));
    // Two sets leave one signal: the first wait takes it and the second runs out its 10 ms. A
    // plain counter would satisfy both.
    EXPECT_EQ(KV_OK, KvEventWait(e, 10));
    EXPECT_EQ(KV_ERR_TIMEOUT, KvEventWait(e, 10));
    ASSERT_EQ(KV_OK, KvEventSet(e));
    ASSERT_EQ(KV_OK, KvEventReset(e));
    EXPECT_EQ(KV_ERR_TIMEOUT, KvEventWait(e, 0));
    EXPECT_EQ(KV_OK, KvEventClose(e));
}

TEST_F(EventTest, LastCloseRemovesSetWhicheverProcessClosesLast) {
    for (bool helperLast : {false, true}) {
        SCOPED_TRACE(helperLast ? "helper closes last" : "test closes last");
        const std::string name = UniqueName("last-close");
        const unsigned key = kvtest::EventKey(name);
        BlkUnixEventTag* e = nullptr;
        ASSERT_EQ(KV_OK, KvEventCreate(name.c_str(), &e));
        Helper other({"open-hold", name});
        EXPECT_EQ("00000000", other.Expect("event "));
        // The helper must have joined before either side closes, or the first close would already
        // be the last and remove the set.
        ASSERT_EQ("", other.Expect("ready"));
        if (helperLast) {
            ASSERT_EQ(KV_OK, KvEventClose(e));
            EXPECT_TRUE(kvtest::SemaphoreKeyListed(key));
            other.Send("close");
            EXPECT_EQ(0, other.Wait());
        } else {
            other.Send("close");
            EXPECT_EQ(0, other.Wait());
            EXPECT_TRUE(kvtest::SemaphoreKeyListed(key));
            ASSERT_EQ(KV_OK, KvEventClose(e));
        }
        EXPECT_FALSE(kvtest::SemaphoreKeyListed(key));
    }
}

TEST_F(EventTest, PrivateEvent) {
    BlkUnixEventTag* e = nullptr;
    int32_t created = -1;
    ASSERT_EQ(KV_OK, KvEventCreateEx(nullptr, &created, &e));
    EXPECT_EQ(1, created);
    EXPECT_EQ(1, e->isPrivate);
    ASSERT_EQ(KV_OK, KvEventSet(e));
    // The signal was given beforehand, so this wait has something to take and need not sleep.
    EXPECT_EQ(KV_OK, KvEventWait(e, -1));
    const int semId = e->semId;
    ASSERT_EQ(KV_OK, KvEventClose(e));
    // A private event has no name to derive a key from, so its removal is checked by id.
    EXPECT_FALSE(SetExists(semId));
}

// A process that keeps the guard of a set (stopped in the middle of joining, or hostile)
// makes others' joins and leaves fail after a while instead of hanging them.
TEST_F(EventTest, StuckGuardHolderHangsNeitherOpenNorClose) {
    // Index of the guard in the set, which must match the library's own layout. SETVAL to 1 makes
    // it look held, and as SETVAL leaves no undo record, no process's exit frees it before the 0
    // below.
    constexpr int kGuard = 2;
    const std::string name = UniqueName("stuck-guard");
    BlkUnixEventTag* e = nullptr;
    ASSERT_EQ(KV_OK, KvEventCreate(name.c_str(), &e));
    ASSERT_EQ(0, semctl(e->semId, kGuard, SETVAL, 1));

    Helper opener({"open-hold", name});
    EXPECT_EQ("e0600015", opener.Expect("event "));
    opener.Send("go");
    EXPECT_EQ(0, opener.Wait());
    EXPECT_EQ(KV_ERR_WRITE_FAILED, KvEventClose(e));  // the handle stays valid

    // With the guard free, the same handle must close and take the set along. That fails if the
    // helper's refused open had been counted as a user.
    ASSERT_EQ(0, semctl(e->semId, kGuard, SETVAL, 0));
    EXPECT_EQ(KV_OK, KvEventClose(e));
    EXPECT_FALSE(kvtest::SemaphoreKeyListed(kvtest::EventKey(name)));
}

TEST_F(EventTest, BadArgumentsAndHandles) {
    BlkUnixEventTag* e = nullptr;
    int32_t created = 0;
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvEventCreateEx("x", nullptr, &e));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvEventCreateEx("x", &created, nullptr));
    EXPECT_EQ(KV_ERR_NOT_SUPPORTED, KvEventCreate2(1, "x", &created, &e));
    EXPECT_EQ(KV_ERR_NOT_SUPPORTED, KvEventOpen2(1, "x", &e));
    // Opening without a name finds nothing, whereas creating with a null name makes a private
    // event.
    EXPECT_EQ(KV_ERR_NOT_FOUND, KvEventOpen(nullptr, &e));
    EXPECT_EQ(KV_ERR_NOT_FOUND, KvEventOpen("", &e));
    EXPECT_EQ(KV_ERR_OPEN_FAILED, KvEventOpen(UniqueName("nobody").c_str(), &e));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvEventSet(nullptr));
    // A zeroed tag came from no create or open, and each call must tell it from a real handle; a
    // null pointer gets a different code.
    BlkUnixEventTag forged{};
    EXPECT_EQ(KV_ERR_BAD_HANDLE, KvEventSet(&forged));
    EXPECT_EQ(KV_ERR_BAD_HANDLE, KvEventWait(&forged, 0));
    EXPECT_EQ(KV_ERR_BAD_HANDLE, KvEventClose(&forged));
}

}  // namespace
