// Handle lists, kinds, cascades and the handle mutex, over a recording slot client.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "FakeSlotClient.h"
#include "slot/skf/SkfEvents.h"
#include "slot/skf/SkfHandles.h"
#include "slot/skf/SkfInit.h"
#include "slot/skf/SkfResult.h"

namespace {

// Every test runs between one start and one stop of the handle layer over the shared fake slot
// client. The static helpers build one record of each kind and look up or close handles the way an
// SKF call does, with a lock state that starts at 0 and ends in SkfReturn.
class SkfHandlesTest : public ::testing::Test {
protected:
    // The fake outlives a test, so refusals set by an earlier one are cleared before
    // SkfInitialize. A leftover registerResult would make the start itself fail.
    void SetUp() override {
        Fake().registerResult = 0;
        Fake().destroyResult = 0;
        ASSERT_EQ(SkfInitialize(), 0u);
    }
    // Handles a test leaves open are part of the check: after SkfFinalize the layer must be down,
    // with no slot client reference held and no event callback registered.
    void TearDown() override {
        SkfFinalize();
        EXPECT_FALSE(SkfHandlesReady());
        EXPECT_EQ(Fake().references.load(), 0);
        EXPECT_EQ(Fake().callback.load(), nullptr);
    }

    // The record goes in with handle 0 and SkfNewDevHandle writes the new handle into it. No lock
    // state is passed, so this runs before any lookup of the same call.
    static SkfHandle NewDev(uint32_t slot) {
        SkfDevRecord rec{0, slot};
        EXPECT_EQ(SkfNewDevHandle(&rec), 0u);
        return rec.handle;
    }

    // The records below a device, made the way the SKF calls make them: under the mutex taken
    // by a lookup of the parent.
    struct Tree {
        SkfHandle dev, app, container, hash, key, mac, agreement;
    };
    // Returns one record of every kind, linked by parent handles: app under device, container
    // under app, key and agreement under container, MAC under key, hash directly under the device.
    // The cascade tests depend on these links, so a parent must be made before its children copy
    // its handle.
    static Tree NewTree(uint32_t slot) {
        Tree t{};
        t.dev = NewDev(slot);
        SkfLockState state = 0;
        SkfDevRecord* dev = nullptr;
        // This lookup takes the mutex that the unlocked SkfNew... calls below rely on; the record
        // pointer itself is not used.
        EXPECT_EQ(SkfGetDev(t.dev, &dev, &state), 0u);
        // The slot-side ids nest: for slot 3 the application id is 0x103 and the container id
        // below it 0x10103.
        SkfAppRecord app{0, t.dev, slot, "APP", slot | 1u << 8};
        EXPECT_EQ(SkfNewAppHandle(&app), 0u);
        SkfContainerRecord cnt{0, t.dev, app.handle, slot, app.slotApp, app.slotApp | 1u << 16};
        EXPECT_EQ(SkfNewContainerHandle(&cnt), 0u);
        SkfHashRecord hash{};
        hash.dev = t.dev;
        hash.slotHash = slot << 24 | 7;
        EXPECT_EQ(SkfNewHashHandle(&hash), 0u);
        SkfKeyRecord key{};
        key.dev = t.dev;
        key.app = app.handle;
        key.container = cnt.handle;
        EXPECT_EQ(SkfNewKeyHandle(&key), 0u);
        SkfMacRecord mac{};
        mac.key = key.handle;
        mac.dev = t.dev;
        mac.app = app.handle;
        mac.container = cnt.handle;
        EXPECT_EQ(SkfNewMacHandle(&mac), 0u);
        SkfAgreementRecord agr{};
        agr.dev = t.dev;
        agr.app = app.handle;
        agr.container = cnt.handle;
        EXPECT_EQ(SkfNewAgreementHandle(&agr), 0u);
        // Gives the mutex back. Returning without it would leave the next lookup from another
        // thread waiting.
        EXPECT_EQ(SkfReturn("test", 0, &state), SAR_OK);
        t.app = app.handle;
        t.container = cnt.handle;
        t.hash = hash.handle;
        t.key = key.handle;
        t.mac = mac.handle;
        t.agreement = agr.handle;
        return t;
    }

    // The answer of a lookup of the handle in the list of the given kind.
    static uint32_t Lookup(uint32_t kind, SkfHandle handle) {
        // State 0 means this call holds nothing yet; the lookup records in it what SkfReturn has
        // to release.
        SkfLockState state = 0;
        uint32_t rc;
        switch (kind) {
            case SKF_KIND_DEVICE: {
                SkfDevRecord* r;
                rc = SkfGetDev(handle, &r, &state);
                break;
            }
            case SKF_KIND_APP: {
                SkfAppRecord* r;
                rc = SkfGetApp(handle, &r, &state);
                break;
            }
            case SKF_KIND_CONTAINER: {
                SkfContainerRecord* r;
                rc = SkfGetContainer(handle, &r, &state);
                break;
            }
            case SKF_KIND_HASH: {
                SkfHashRecord* r;
                rc = SkfGetHash(handle, &r, &state);
                break;
            }
            case SKF_KIND_KEY: {
                SkfKeyRecord* r;
                rc = SkfGetKey(handle, &r, &state);
                break;
            }
            case SKF_KIND_MAC: {
                SkfMacRecord* r;
                rc = SkfGetMac(handle, &r, &state);
                break;
            }
            default: {
                SkfAgreementRecord* r;
                rc = SkfGetAgreement(handle, &r, &state);
            }
        }
        // Maps the internal code to the SAR code the tests compare and releases the mutex, also
        // when the lookup failed.
        return SkfReturn("test", rc, &state);
    }

    // The order must follow the kind numbers, device 0 to agreement 6, because tests index this
    // list by kind and count whole trees in steps of SKF_KIND_COUNT.
    static std::vector<SkfHandle> All(const Tree& t) {
        return {t.dev, t.app, t.container, t.hash, t.key, t.mac, t.agreement};
    }

    // SkfCloseHandleByKind receives the lock state and does its own locking, so unlike Locked this
    // needs no parent lookup first.
    static uint32_t CloseByKind(SkfHandle handle) {
        SkfLockState state = 0;
        return SkfReturn("KvSKF_CloseHandle", SkfCloseHandleByKind(handle, &state), &state);
    }

    // The tree closers take only a handle and expect the mutex to be held. The parent must
    // therefore be a live device, while the result comes from the close alone.
    static uint32_t Locked(uint32_t (*close)(SkfHandle), SkfHandle handle, SkfHandle parent) {
        SkfLockState state = 0;
        SkfDevRecord* dev;
        (void)SkfGetDev(parent, &dev, &state);  // only for the mutex
        return SkfReturn("test", close(handle), &state);
    }
};

// Tries each handle against the list of every kind. A handle is the kind in the top byte over a
// 24-bit id, so a key (kind 4) with id 0x123 is 0x04000123.
TEST_F(SkfHandlesTest, HandlesCarryTheirKindAndAreFoundOnlyInTheirOwnList) {
    const Tree t = NewTree(3);
    const std::vector<SkfHandle> handles = All(t);
    for (uint32_t kind = 0; kind < SKF_KIND_COUNT; ++kind) {
        const SkfHandle h = handles[kind];
        SCOPED_TRACE(kind);
        EXPECT_EQ(SkfHandleKindOf(h), kind);
        // The ids 0 and 0xFFFFFF are never given out, which lets the zero and all-ones handles at
        // the end of this test be refused for certain.
        EXPECT_NE(h & 0xFFFFFF, 0u);
        EXPECT_NE(h & 0xFFFFFF, 0xFFFFFFu);
        for (uint32_t other = 0; other < SKF_KIND_COUNT; ++other) {
            // The handle itself, and its id dressed as another kind, are refused elsewhere.
            const SkfHandle forged = (h & 0xFFFFFF) | static_cast<SkfHandle>(other) << 24;
            EXPECT_EQ(Lookup(other, h), other == kind ? SAR_OK : SAR_INVALIDHANDLEERR);
            // When other equals kind the forged value is the handle itself, so it is found. For
            // any other kind the id alone must not be enough.
            EXPECT_EQ(Lookup(other, forged), other == kind ? SAR_OK : SAR_INVALIDHANDLEERR);
        }
    }
    EXPECT_EQ(Lookup(SKF_KIND_APP, 0), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(Lookup(SKF_KIND_KEY, ~SkfHandle{0}), SAR_INVALIDHANDLEERR);
}

// A lookup hands out a pointer to the stored record and not a copy, so a change made under the
// mutex is there for the next call.
TEST_F(SkfHandlesTest, LookupsChangeTheStoredRecord) {
    const Tree t = NewTree(1);
    SkfLockState state = 0;
    SkfKeyRecord* key = nullptr;
    ASSERT_EQ(SkfGetKey(t.key, &key, &state), 0u);
    key->padding = 1;
    SkfKeyRecord* again = nullptr;
    ASSERT_EQ(SkfGetKey(t.key, &again, &state), 0u);  // nested lookup of the same call
    EXPECT_EQ(again, key);
    EXPECT_EQ(SkfReturn("test", 0, &state), SAR_OK);
    // One SkfReturn undoes both lookups made with this state; a call does not have to pair each
    // lookup with its own release.
    EXPECT_EQ(state, 0);
    ASSERT_EQ(SkfGetKey(t.key, &key, &state), 0u);
    EXPECT_EQ(key->padding, 1u);
    SkfReturn("test", 0, &state);
}

TEST_F(SkfHandlesTest, CloseHandleDispatchesOnTheKindByte) {
    const Tree t = NewTree(2);
    // A MAC handle carrying the key's id is not the key.
    const SkfHandle macLookalike = (t.key & 0xFFFFFF) | SkfHandle{SKF_KIND_MAC} << 24;
    // Ids are only distinct within a kind. If the key and the MAC happen to share an id, the
    // lookalike is the real MAC handle, and closing it would spoil the checks further down.
    if (macLookalike != t.mac) {
        EXPECT_EQ(CloseByKind(macLookalike), SAR_INVALIDHANDLEERR);
        EXPECT_EQ(Lookup(SKF_KIND_KEY, t.key), SAR_OK);
    }
    // Devices, applications and containers are refused by the generic close and must still be
    // found afterwards.
    for (SkfHandle h : {t.dev, t.app, t.container}) {
        EXPECT_EQ(CloseByKind(h), SAR_INVALIDHANDLEERR);
        EXPECT_EQ(Lookup(SkfHandleKindOf(h), h), SAR_OK);
    }

    // The fake's counter runs on across tests, so only the difference is compared.
    const int released = Fake().hashesReleased;
    EXPECT_EQ(CloseByKind(t.hash), SAR_OK);
    EXPECT_EQ(Fake().hashesReleased, released + 1);
    EXPECT_EQ(CloseByKind(t.agreement), SAR_OK);
    EXPECT_EQ(Lookup(SKF_KIND_MAC, t.mac), SAR_OK);

    // A key that the token refuses to destroy stays; once destroyed its MAC goes with it.
    Fake().destroyResult = 0xE0603004;
    // The token's refusal 0xE0603004 reaches the caller as SAR_INVALIDPARAMERR, and the record has
    // to survive so that the close can be tried again.
    EXPECT_EQ(CloseByKind(t.key), SAR_INVALIDPARAMERR);
    EXPECT_EQ(Lookup(SKF_KIND_KEY, t.key), SAR_OK);
    Fake().destroyResult = 0;
    EXPECT_EQ(CloseByKind(t.key), SAR_OK);
    EXPECT_EQ(Lookup(SKF_KIND_MAC, t.mac), SAR_INVALIDHANDLEERR);

    // The MAC was never closed by its own handle; it is refused here because it went with its key.
    for (SkfHandle h : {t.hash, t.key, t.mac, t.agreement}) {
        EXPECT_EQ(CloseByKind(h), SAR_INVALIDHANDLEERR) << "closed twice";
    }
}

// Closes one tree at container, one at application and one at device level. All three exist at
// once, so a cascade that matched too much would show in a neighbour.
TEST_F(SkfHandlesTest, ClosingAParentRemovesEverythingBelowItAndNothingElse) {
    const Tree a = NewTree(1);
    const Tree b = NewTree(2);
    const Tree c = NewTree(3);

    EXPECT_EQ(Locked(SkfCloseContainerTree, a.container, a.dev), SAR_OK);
    for (SkfHandle h : {a.container, a.key, a.mac, a.agreement}) {
        EXPECT_EQ(Lookup(SkfHandleKindOf(h), h), SAR_INVALIDHANDLEERR);
    }
    for (SkfHandle h : {a.dev, a.app, a.hash}) {
        EXPECT_EQ(Lookup(SkfHandleKindOf(h), h), SAR_OK);
    }

    EXPECT_EQ(Locked(SkfCloseAppTree, b.app, b.dev), SAR_OK);
    for (SkfHandle h : {b.app, b.container, b.key, b.mac, b.agreement}) {
        EXPECT_EQ(Lookup(SkfHandleKindOf(h), h), SAR_INVALIDHANDLEERR);
    }
    // The hash hangs off the device, not the application, so closing the application leaves it.
    EXPECT_EQ(Lookup(SKF_KIND_HASH, b.hash), SAR_OK);

    EXPECT_EQ(Locked(SkfCloseDevTree, c.dev, c.dev), SAR_OK);
    for (SkfHandle h : All(c)) {
        EXPECT_EQ(Lookup(SkfHandleKindOf(h), h), SAR_INVALIDHANDLEERR);
    }
    // Only the device and hash of b are still alive after its application was closed; the other
    // handles are skipped.
    for (SkfHandle h : All(b)) {
        if (h == b.dev || h == b.hash) {
            EXPECT_EQ(Lookup(SkfHandleKindOf(h), h), SAR_OK);
        }
    }
    // The device c is gone by now, so the mutex is taken through a.dev and the refusal comes from
    // the close itself.
    EXPECT_EQ(Locked(SkfCloseDevTree, c.dev, a.dev), SAR_INVALIDHANDLEERR);
}

TEST_F(SkfHandlesTest, ContainersAreDroppedByTheirSlotContainerId) {
    const Tree t = NewTree(4);
    SkfContainerRecord* cnt = nullptr;
    SkfLockState state = 0;
    ASSERT_EQ(SkfGetContainer(t.container, &cnt, &state), 0u);
    // Runs under the mutex taken by the lookup above. The record is removed here, so cnt must not
    // be read afterwards.
    EXPECT_EQ(SkfDropContainerById(cnt->slotContainer), 0u);
    SkfReturn("test", 0, &state);
    EXPECT_EQ(Lookup(SKF_KIND_CONTAINER, t.container), SAR_INVALIDHANDLEERR);
}

// Six threads share the handle lists, each with a slot of its own (1 to 6), and count failures in
// an atomic that is checked after the joins.
TEST_F(SkfHandlesTest, ThreadsCreateFindAndCloseHandlesTogether) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 150;
    std::vector<std::vector<SkfHandle>> made(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r) {
                const Tree t = NewTree(1 + i);
                for (SkfHandle h : All(t)) {
                    // Each thread appends only to its own list, so these need no lock.
                    made[i].push_back(h);
                    if (Lookup(SkfHandleKindOf(h), h) != SAR_OK) {
                        ++failures;
                    }
                }
                // Every other round closes its tree again, the rest stay until teardown.
                if (r % 2 == 0 && Locked(SkfCloseDevTree, t.dev, t.dev) != SAR_OK) {
                    ++failures;
                }
                if (r % 2 == 0 && Lookup(SKF_KIND_KEY, t.key) != SAR_INVALIDHANDLEERR) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Handles that lived at the same time never coincide within a kind.
    std::set<SkfHandle> live;
    for (const auto& list : made) {
        for (size_t k = 0; k < list.size(); ++k) {
            // k / SKF_KIND_COUNT is the round: entries 7 to 13 belong to round 1, which stayed
            // open. Even rounds were closed, so their ids may be given out again and are left out.
            if ((k / SKF_KIND_COUNT) % 2 == 1) {
                EXPECT_TRUE(live.insert(list[k]).second) << std::hex << list[k];
            }
        }
    }
}

// The mutex taken by a lookup is held until SkfReturn, so a close from another thread has to wait
// and cannot free a record in use.
TEST_F(SkfHandlesTest, AHandleClosedByAnotherThreadStaysValidUntilTheUserLeaves) {
    const Tree t = NewTree(5);
    SkfLockState state = 0;
    SkfKeyRecord* key = nullptr;
    ASSERT_EQ(SkfGetKey(t.key, &key, &state), 0u);

    std::atomic<bool> closing{false};
    std::atomic<bool> closed{false};
    std::atomic<uint32_t> closeResult{0};
    std::thread closer([&] {
        closing = true;
        closeResult = CloseByKind(t.key);
        closed = true;
    });
    // Waits until the closer is running, so that its close competes with the writes below.
    while (!closing) {
        std::this_thread::yield();
    }
    // The record is ours until our exit: writing it is safe and the close has not happened.
    for (int i = 0; i < 1000; ++i) {
        memset(key->plainKey, i & 0xFF, sizeof key->plainKey);
    }
    EXPECT_FALSE(closed.load());
    EXPECT_EQ(SkfReturn("KvSKF_Encrypt", 0, &state), SAR_OK);
    // Joining before the SkfReturn above would deadlock, as the closer waits for the mutex held
    // here.
    closer.join();
    EXPECT_EQ(closeResult.load(), SAR_OK);
    EXPECT_EQ(Lookup(SKF_KIND_KEY, t.key), SAR_INVALIDHANDLEERR);
}

TEST_F(SkfHandlesTest, StartingTwiceKeepsOneSlotClientReference) {
    EXPECT_EQ(SkfInitialize(), 0u);
    EXPECT_EQ(Fake().references.load(), 1);
    EXPECT_NE(Fake().callback.load(), nullptr);
    EXPECT_EQ(SkfGetDevAuthSettings().size, 12u);
    EXPECT_EQ(SkfGetDevAuthSettings().algorithm, SGD_SM1_ECB);
    EXPECT_EQ(SkfGetDevAuthSettings().softwareEcb, 0u);
}

// Uses no fixture, because the start must fail first. The registration error comes back unmapped,
// and the reference taken on the way must be dropped again.
TEST(SkfInit, AFailedStartLeavesNothingAndTheNextStartSucceeds) {
    Fake().registerResult = 0xE0603004;
    EXPECT_EQ(SkfInitialize(), 0xE0603004u);
    EXPECT_FALSE(SkfHandlesReady());
    EXPECT_EQ(Fake().references.load(), 0);
    Fake().registerResult = 0;
    EXPECT_EQ(SkfInitialize(), 0u);
    EXPECT_TRUE(SkfHandlesReady());
    SkfFinalize();
    EXPECT_EQ(Fake().references.load(), 0);
}

// Calls the registered callback directly, as the slot client would. After a write, writeIndex
// names the entry just filled, not the next free one.
TEST_F(SkfHandlesTest, TheEventRingKeepsTheNewest128Events) {
    SlotDevEventFn callback = Fake().callback;
    ASSERT_NE(callback, nullptr);
    SkfEventRing* ring = SkfGetEventRing();
    callback(7, 1);
    EXPECT_EQ(ring->writeIndex, 0u);
    EXPECT_EQ(ring->entries[0].slot, 7u);
    EXPECT_EQ(ring->entries[0].event, SKF_EVENT_ARRIVAL);
    // A change bit is nothing a waiter can take; it leaves the ring alone.
    callback(8, 0x10);
    EXPECT_EQ(ring->writeIndex, 0u);
    EXPECT_EQ(ring->entries[0].slot, 7u);
    EXPECT_EQ(ring->entries[1].event, SKF_EVENT_FREE);

    // Event i lands in entry i up to 127; event 128 wraps to entry 0 and overwrites slot 7's
    // arrival. The oldest one left is then entry 1, a removal because 1 is odd.
    for (uint32_t i = 1; i <= 128; ++i) {
        callback(i, i % 2 == 0 ? SKF_EVENT_ARRIVAL : SKF_EVENT_REMOVAL);
    }
    // 129 events: the first was overwritten and the read index moved past it.
    EXPECT_EQ(ring->writeIndex, 0u);
    EXPECT_EQ(ring->readIndex, 1u);
    EXPECT_EQ(ring->entries[0].slot, 128u);
    EXPECT_EQ(ring->entries[1].slot, 1u);
    EXPECT_EQ(ring->entries[1].event, SKF_EVENT_REMOVAL);
}

}  // namespace
