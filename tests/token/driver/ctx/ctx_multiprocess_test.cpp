// Processes sharing one token cache: change counters seen by the others, the cache reused while
// fresh and rebuilt after, a rebuild cut short by a killed process, the last closer of an
// application. Each side runs in a real child process; gates sequence them.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "CtxFixture.h"
#include "platform/os/KvOs.h"
#include "KvTestDriverHookTables.h"
#include "base/KvEditionProfile.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ctx/pincache/KvTokPinCache.h"
#include "driver/ops/file/KvTokFile.h"
#include "driver/ops/open/KvTokOpen.h"

namespace {

// The daemon whose token the initialisation formats (set by the test that initialises).
KvSim::CKvSimDaemonProcess* g_formatDaemon = nullptr;

}  // namespace

// KvTokenHooks slot 6 of this test binary: an edition's preparation that formats the token
// (the virtual token's factory reset).
uint32_t KvEdRefreshHook(uint32_t, const void*, uint8_t*, uint32_t*) {
    return g_formatDaemon != nullptr && g_formatDaemon->Ctl("reset 1-2") ? 0 : KV_ERR_INVALID_DATA;
}

// This program's hook tables: the base layer's and the token driver's fillers, and the
// preparation above.
KV_TEST_DRIVER_HOOK_TABLES(KvEdRefreshHook);

namespace KvCtxTest {
namespace {

using KvDevTest::CChild;

class TokenCacheProcessTest : public CCtxTest {
protected:
    // In a child: attach, open (or create) the application, and report failures as lines.
    static uint32_t OpenApp(uint32_t slot, const char* name, uint32_t* session) {
        return Locked(slot, [&] { return KvTokAppOpen(slot, name, session); });
    }
    static std::string Hex(uint32_t value) {
        char text[16];
        snprintf(text, sizeof(text), "%X", value);
        return text;
    }
    // Creates "APP" with container "CNT" holding a signing certificate, in a child of its own.
    void Provision() {
        const KvDevConfig config = Config();
        CChild setup([&](CChild&) {
            const uint32_t slot = Attach(config);
            uint32_t session = 0;
            uint32_t handle = 0;
            const std::vector<uint8_t> cert(600, 0x30);
            if (slot == 0 || CreateApp(slot, "APP", &session) != 0) {
                return 1;
            }
            return Locked(slot,
                          [&] {
                              uint32_t rc = KvTokCntCreate(slot, session, "CNT", &handle);
                              return rc != 0 ? rc
                                             : KvTokCntWriteCert(slot, session, handle, 2,
                                                                 cert.data(), 600);
                          }) == 0
                       ? 0
                       : 2;
        });
        std::vector<std::string> lines;
        ASSERT_TRUE(setup.Wait(&lines));
    }
    // In a child: attach, open "APP" and verify its user PIN; the slot, or 0.
    static uint32_t AttachAsUser(const KvDevConfig& config, uint32_t* session) {
        const uint32_t slot = Attach(config);
        uint32_t appId = 0;
        if (slot == 0 || OpenApp(slot, "APP", session) != 0 ||
            Locked(slot, [&] { return KvTokAppGetId(slot, *session, &appId); }) != 0 ||
            VerifyUserPin(slot, static_cast<uint16_t>(appId), kUserPin) != 0) {
            return 0;
        }
        return slot;
    }
    // In a child: open the application, find the container, read its information and
    // certificate: what a second process does to list a token's content.
    static uint32_t Browse(uint32_t slot) {
        uint32_t session = 0;
        uint32_t handle = 0;
        BlkTokenCntInfoOutTag info;
        uint8_t cert[1024];
        uint32_t length = sizeof(cert);
        return Locked(slot, [&] {
            uint32_t rc = KvTokAppOpen(slot, "APP", &session);
            if (rc == 0)
                rc = KvTokCntFind(slot, session, "CNT", &handle);
            if (rc == 0)
                rc = KvTokCntGetInfo(slot, session, handle, &info);
            if (rc == 0)
                rc = KvTokCntReadCert(slot, session, handle, 2, cert, &length);
            return rc == 0 && length != 600 ? KV_ERR_INVALID_DATA : rc;
        });
    }
    // In a child: attach and load the content, say "ready", wait for the gate; the slot or 0.
    static uint32_t BrowseAndWait(CChild& c, CGate& gate, const KvDevConfig& config) {
        const uint32_t slot = Attach(config);
        if (slot == 0 || Browse(slot) != 0) {
            return 0;
        }
        c.Say("ready");
        return gate.Wait() ? slot : 0;
    }
    // In a child: attach with the PIN cache in `mode`, open "APP" and cache a user-PIN item of
    // `fill` bytes; the slot, or 0.
    static uint32_t AttachWithCachedPin(const KvDevConfig& config, uint32_t mode, uint8_t fill,
                                        uint32_t* session) {
        KvEditionProfile* profile = nullptr;
        if (KvGetEditionProfile(&profile) != 0) {
            return 0;
        }
        profile->pinCacheMode = mode;
        const uint32_t slot = Attach(config);
        uint8_t item[KV_TOK_ITEM];
        memset(item, fill, sizeof(item));
        if (slot == 0 || OpenApp(slot, "APP", session) != 0 ||
            Locked(slot, [&] { return KvTokCachePinSet(slot, *session, 1, item); }) != 0) {
            return 0;
        }
        return slot;
    }
    // In a child: browse, wait for the gate, take the change bits the other processes left
    // (acted on as the slot layer does) and say them, then report(slot). The child's status.
    template <typename Report>
    static int SeeChanges(CChild& c, CGate& gate, const KvDevConfig& config, Report&& report) {
        const uint32_t slot = BrowseAndWait(c, gate, config);
        if (slot == 0) {
            return 1;
        }
        uint32_t bits = 0;
        Locked(slot, [&] {
            bits = KvTokCacheGetChanges(Ctx(slot));
            KvTokCacheApplyChanges(Ctx(slot), bits);
            return 0u;
        });
        c.Say("bits " + Hex(bits));
        report(slot);
        return 0;
    }
};

TEST_F(TokenCacheProcessTest, PinChangeSeenOnceAndCachedPinDropped) {
    Provision();
    const KvDevConfig config = Config();
    CGate gateB;
    CChild b([&](CChild& c) {
        uint32_t session = 0;
        uint8_t item[KV_TOK_ITEM];
        const uint32_t slot = AttachWithCachedPin(config, KV_PIN_CACHE_PROCESS, 0x77, &session);
        if (slot == 0) {
            return 1;
        }
        c.Say("ready");
        if (!gateB.Wait()) {
            return 2;
        }
        uint32_t first = 0;
        uint32_t second = 0;
        Locked(slot, [&] {
            first = KvTokCacheGetChanges(Ctx(slot));
            KvTokCacheApplyChanges(Ctx(slot), first);
            second = KvTokCacheGetChanges(Ctx(slot));
            return KvTokCachePinGet(slot, session, 1, 1, item);
        });
        const bool cleared =
            std::all_of(item, item + KV_TOK_ITEM, [](uint8_t v) { return v == 0; });
        c.Say("first " + Hex(first));
        c.Say("second " + Hex(second));
        c.Say(cleared ? "pin dropped" : "pin kept");
        return 0;
    });
    std::string line;
    ASSERT_TRUE(b.ReadLine(&line));
    ASSERT_EQ(line, "ready");
    CChild a([&](CChild&) {
        const uint32_t slot = Attach(config);
        uint32_t session = 0;
        uint32_t appId = 0;
        BlkTokenAppRecTag* record = nullptr;
        if (slot == 0 || OpenApp(slot, "APP", &session) != 0 ||
            Locked(slot, [&] { return KvTokAppGetId(slot, session, &appId); }) != 0 ||
            ChangeUserPin(slot, static_cast<uint16_t>(appId), kUserPin, "654321") != 0) {
            return 1;
        }
        // What the PIN change entry does after the token accepted the change.
        return Locked(slot,
                      [&] {
                          uint32_t rc = KvTokGetAppRecord(Ctx(slot), session, &record);
                          return rc != 0 ? rc : KvTokNotePinChange(Ctx(slot), record);
                      }) == 0
                   ? 0
                   : 2;
    });
    std::vector<std::string> lines;
    ASSERT_TRUE(a.Wait(&lines));
    gateB.Open();
    ASSERT_TRUE(b.Wait(&lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"first 30", "second 0", "pin dropped"}));
}

TEST_F(TokenCacheProcessTest, SharedPinStoreSeenByTheOtherProcess) {
    Provision();
    const KvDevConfig config = Config();
    CGate gateA;
    CChild a([&](CChild& c) {
        uint32_t session = 0;
        const uint32_t slot = AttachWithCachedPin(config, KV_PIN_CACHE_SHARED, 0x3C, &session);
        if (slot == 0) {
            return 1;
        }
        // Fresh for B however slow the run (a stale cache would drop the item on purpose).
        Locked(slot, [&] {
            Ctx(slot)->cache->lastUse = KvOsGetTickCount64() + 3600 * 1000;
            return 0u;
        });
        c.Say("stored");
        return gateA.Wait() ? 0 : 2;  // holds the cache meanwhile
    });
    std::string line;
    ASSERT_TRUE(a.ReadLine(&line));
    ASSERT_EQ(line, "stored");
    CChild b([&](CChild& c) {
        const uint32_t slot = Attach(config);
        uint32_t session = 0;
        uint8_t shared[KV_TOK_ITEM] = {};
        uint8_t local[KV_TOK_ITEM] = {};
        if (slot == 0 || OpenApp(slot, "APP", &session) != 0 ||
            Locked(slot, [&] {
                uint32_t rc = KvTokCachePinGet(slot, session, 1, 2, shared);
                return rc != 0 ? rc : KvTokCachePinGet(slot, session, 1, 1, local);
            }) != 0) {
            return 1;
        }
        c.Say(std::string("shared ") +
              (shared[0] == 0x3C && shared[71] == 0x3C ? "seen" : "missing"));
        c.Say(std::string("local ") + (local[0] == 0 ? "empty" : "filled"));
        return 0;
    });
    std::vector<std::string> lines;
    ASSERT_TRUE(b.Wait(&lines));
    gateA.Open();
    std::vector<std::string> ignored;
    ASSERT_TRUE(a.Wait(&ignored));
    EXPECT_EQ(lines, (std::vector<std::string>{"shared seen", "local empty"}));
}

TEST_F(TokenCacheProcessTest, ContainerDeletionSeenAsContentChange) {
    Provision();
    const KvDevConfig config = Config();
    CGate gateB;
    CChild b([&](CChild& c) {
        return SeeChanges(c, gateB, config, [&](uint32_t slot) {
            uint32_t session = 0;
            const uint32_t found = Locked(slot, [&] {
                KvTokAppOpen(slot, "APP", &session);
                uint32_t count = 4;
                uint32_t handles[4];
                const uint32_t rc = KvTokCntList(slot, session, handles, &count);
                return rc != 0 ? rc : count;
            });
            c.Say("containers " + std::to_string(found));
        });
    });
    std::string line;
    ASSERT_TRUE(b.ReadLine(&line));
    ASSERT_EQ(line, "ready");
    CChild a([&](CChild&) {
        uint32_t session = 0;
        uint32_t handle = 0;
        const uint32_t slot = AttachAsUser(config, &session);
        if (slot == 0) {
            return 1;
        }
        return Locked(slot,
                      [&] {
                          uint32_t rc = KvTokCntFind(slot, session, "CNT", &handle);
                          return rc != 0 ? rc : KvTokCntDelete(slot, session, handle, 0x33);
                      }) == 0
                   ? 0
                   : 2;
    });
    std::vector<std::string> lines;
    ASSERT_TRUE(a.Wait(&lines));
    gateB.Open();
    ASSERT_TRUE(b.Wait(&lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"bits 10", "containers 0"}));
}

// Every change to what a token holds moves the content counter, so that a process which lists
// the token from what it keeps learns of it: B holds the content, A changes one thing, B sees
// the content bit. One round per change, in this order on one token.
TEST_F(TokenCacheProcessTest, FilesAndNewContainersAndApplicationsSeenAsContentChange) {
    Provision();
    const KvDevConfig config = Config();
    using Change = uint32_t (*)(uint32_t slot, uint32_t session);
    const struct {
        const char* what;
        Change change;
    } rounds[] = {
        {"container created",
         [](uint32_t slot, uint32_t session) {
             uint32_t handle = 0;
             return KvTokCntCreate(slot, session, "NEW", &handle);
         }},
        {"file created",
         [](uint32_t slot, uint32_t session) {
             uint32_t file = 0;
             return KvTokFileCreateViaNameEx(slot, session, "FILE", 16, 0xFF, 0xFF, &file);
         }},
        {"file written",
         [](uint32_t slot, uint32_t session) {
             uint32_t file = 0;
             const uint8_t data[4] = {1, 2, 3, 4};
             const uint32_t rc = KvTokFileFindEx(slot, session, "FILE", &file);
             return rc != 0 ? rc : KvTokFileWrite(slot, session, file, data, 0, sizeof(data));
         }},
        {"file deleted",
         [](uint32_t slot, uint32_t session) {
             uint32_t file = 0;
             const uint32_t rc = KvTokFileFindEx(slot, session, "FILE", &file);
             return rc != 0 ? rc : KvTokFileDelete(slot, session, file);
         }},
        {"application created",
         [](uint32_t slot, uint32_t) {
             uint32_t other = 0;
             const uint8_t pin[] = {'1', '2', '3', '4', '5', '6', '7', '8'};
             return KvTokAppCreate(slot, "OTHER", pin, sizeof(pin), 10, pin, sizeof(pin), 10, 0xFF,
                                   &other);
         }},
    };
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.what);
        CGate gateB;
        CChild b([&](CChild& c) { return SeeChanges(c, gateB, config, [](uint32_t) {}); });
        std::string line;
        ASSERT_TRUE(b.ReadLine(&line));
        ASSERT_EQ(line, "ready");
        CChild a([&](CChild&) {
            uint32_t session = 0;
            const uint32_t slot = AttachAsUser(config, &session);
            if (slot == 0) {
                return 1;
            }
            return Locked(slot, [&] { return round.change(slot, session); }) == 0 ? 0 : 2;
        });
        std::vector<std::string> lines;
        ASSERT_TRUE(a.Wait(&lines));
        gateB.Open();
        ASSERT_TRUE(b.Wait(&lines));
        EXPECT_EQ(lines, std::vector<std::string>{"bits 10"});
    }
}

// A holds the cache with the application and container loaded; B browses the same content
// while the cache was just used (A's stamp ahead of the clock makes that independent of timing),
// then C after the stamp is long past. Either way the cache is checked, not rebuilt.
TEST_F(TokenCacheProcessTest, ACacheOthersKeptIsCheckedHoweverLongAgoItWasUsed) {
    Provision();
    const KvDevConfig config = Config();
    CGate gateA;
    CChild a([&](CChild& c) {
        const uint32_t slot = Attach(config);
        if (slot == 0 || Browse(slot) != 0) {
            return 1;
        }
        std::string word;
        for (;;) {
            c.Say("ready");
            if (!gateA.Wait(&word) || word == "end") {
                return 0;
            }
            const uint64_t now = KvOsGetTickCount64();
            Locked(slot, [&] {
                Ctx(slot)->cache->lastUse = word == "fresh" ? now + 3600 * 1000 : now - 5000;
                return 0u;
            });
        }
    });
    std::string line;
    ASSERT_TRUE(a.ReadLine(&line));
    std::vector<std::vector<std::string>> logs;
    for (const char* word : {"fresh", "stale"}) {
        gateA.Open(word);
        ASSERT_TRUE(a.ReadLine(&line));
        TakeLog();
        CChild other([&](CChild&) {
            const uint32_t slot = Attach(config);
            return slot != 0 && Browse(slot) == 0 ? 0 : 1;
        });
        std::vector<std::string> lines;
        ASSERT_TRUE(other.Wait(&lines)) << word;
        logs.push_back(TakeLog());
    }
    gateA.Open("end");
    std::vector<std::string> lines;
    ASSERT_TRUE(a.Wait(&lines));
    // Opening a context reads the device information (80 04) to name the cache; the cache is
    // confirmed against the token once (the application it holds open, 80 26, and its container
    // names, 80 46) and serves the rest: no container, key or certificate is read.
    for (const std::vector<std::string>& log : logs) {
        EXPECT_EQ(log, (std::vector<std::string>{"80 04", "80 26", "80 46"}));
    }
}

// A holds the cache with the application open and keeps it fresh (its stamp ahead of the
// clock); the token is unplugged and plugged in again, and forgets the open application. A
// process that opens the token now must not take the cache's word for it: it opens the
// application again, and the user's PIN verifies.
TEST_F(TokenCacheProcessTest, TokenPluggedInAgainOpensItsApplicationsAgain) {
    Provision();
    const KvDevConfig config = Config();
    CGate gateA;
    CChild a([&](CChild& c) {
        const uint32_t slot = Attach(config);
        uint32_t session = 0;
        if (slot == 0 || OpenApp(slot, "APP", &session) != 0) {
            return 1;
        }
        Locked(slot, [&] {
            Ctx(slot)->cache->lastUse = KvOsGetTickCount64() + 3600 * 1000;
            return 0u;
        });
        c.Say("ready");
        return gateA.Wait() ? 0 : 2;
    });
    std::string line;
    ASSERT_TRUE(a.ReadLine(&line));
    ASSERT_EQ(line, "ready");
    Ctl(std::string("replug ") + kPort);
    TakeLog();
    CChild b([&](CChild& c) {
        const uint32_t slot = Attach(config);
        uint32_t session = 0;
        BlkTokenAppRecTag* record = nullptr;
        if (slot == 0 || OpenApp(slot, "APP", &session) != 0 ||
            Locked(slot, [&] { return KvTokGetAppRecord(Ctx(slot), session, &record); }) != 0) {
            return 1;
        }
        c.Say("verify " + Hex(VerifyUserPin(slot, static_cast<uint16_t>(record->appId), kUserPin)));
        return 0;
    });
    std::vector<std::string> lines;
    ASSERT_TRUE(b.Wait(&lines));
    EXPECT_EQ(lines, std::vector<std::string>{"verify 0"});
    const std::vector<std::string> log = TakeLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "80 26"), 1) << ::testing::PrintToString(log);
    gateA.Open();
    EXPECT_TRUE(a.Wait(&lines));
}

TEST_F(TokenCacheProcessTest, KilledRebuilderLeavesTheCacheToBeRebuilt) {
    Provision();
    const KvDevConfig config = Config();
    CGate gateB;
    CChild b([&](CChild& c) {
        const uint32_t slot = BrowseAndWait(c, gateB, config);
        if (slot == 0) {
            return 1;
        }
        uint32_t bits = 0;
        uint32_t state = 0;
        const uint32_t rc = Locked(slot, [&] {
            bits = KvTokCacheGetChanges(Ctx(slot));
            KvTokCacheApplyChanges(Ctx(slot), bits);
            state = Ctx(slot)->cache->state;
            return 0u;
        });
        c.Say("bits " + Hex(bits & KV_TOK_CHG_RESET) + " state " + std::to_string(state));
        c.Say("browse " + Hex(rc != 0 ? rc : Browse(slot)));
        return 0;
    });
    std::string line;
    ASSERT_TRUE(b.ReadLine(&line));
    ASSERT_EQ(line, "ready");
    {
        // A starts a rebuild under the device lock and is killed in the middle of it.
        CChild a([&](CChild& c) {
            const uint32_t slot = Attach(config);
            if (slot == 0 || KvDevLock(slot, -1) != 0) {
                return 1;
            }
            BlkTokenShmTag* shared = Ctx(slot)->cache;
            KvTokCacheBeginRebuild(shared);
            memset(static_cast<void*>(shared->cnts), 0, sizeof(shared->cnts) / 2);
            c.Say("rebuilding");
            for (;;) {
                pause();
            }
        });
        ASSERT_TRUE(a.ReadLine(&line));
        ASSERT_EQ(line, "rebuilding");
        a.Kill();
    }
    // A process that opens now rebuilds; B, attached all along, repairs on its next acquisition.
    CChild c([&](CChild&) {
        const uint32_t slot = Attach(config);
        return slot != 0 && Browse(slot) == 0 ? 0 : 1;
    });
    std::vector<std::string> lines;
    ASSERT_TRUE(c.Wait(&lines));
    gateB.Open();
    ASSERT_TRUE(b.Wait(&lines));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "browse 0");
}

TEST_F(TokenCacheProcessTest, LastCloserOfAnApplicationSendsTheClose) {
    Provision();
    const KvDevConfig config = Config();
    CGate gateA;
    CGate gateB;
    auto side = [&](CGate& gate) {
        return [&](CChild& c) {
            const uint32_t slot = Attach(config);
            uint32_t session = 0;
            if (slot == 0 || OpenApp(slot, "APP", &session) != 0) {
                return 1;
            }
            c.Say("open");
            if (!gate.Wait()) {
                return 2;
            }
            Locked(slot, [&] { return KvTokAppClose(slot, session); });
            c.Say("closed");
            return gate.Wait() ? 0 : 3;
        };
    };
    CChild a(side(gateA));
    std::string line;
    ASSERT_TRUE(a.ReadLine(&line));
    CChild b(side(gateB));
    ASSERT_TRUE(b.ReadLine(&line));
    TakeLog();
    gateA.Open();
    ASSERT_TRUE(a.ReadLine(&line));
    const std::vector<std::string> afterA = TakeLog();
    gateB.Open();
    ASSERT_TRUE(b.ReadLine(&line));
    const std::vector<std::string> afterB = TakeLog();
    gateA.Open();
    gateB.Open();
    std::vector<std::string> lines;
    EXPECT_TRUE(a.Wait(&lines));
    EXPECT_TRUE(b.Wait(&lines));
    EXPECT_EQ(std::count(afterA.begin(), afterA.end(), "80 28"), 0);
    EXPECT_EQ(std::count(afterB.begin(), afterB.end(), "80 28"), 1);
}

TEST_F(TokenCacheProcessTest, InitialisationSeenByAProcessThatHeldTheOldContent) {
    Provision();
    const KvDevConfig config = Config();
    CGate gateB;
    CChild b([&](CChild& c) {
        return SeeChanges(c, gateB, config, [&](uint32_t slot) {
            uint32_t containers = 0;
            uint32_t store = 0;
            Locked(slot, [&] {
                const BlkTokenCtxTag* ctx = Ctx(slot);
                for (const BlkTokenCntRecTag& record : ctx->cache->cnts) {
                    containers += record.name[0] != '\0' ? 1 : 0;
                }
                store = ctx->prop->used;
                return 0u;
            });
            c.Say("containers " + Hex(containers));
            c.Say("store " + Hex(store));
        });
    });
    std::string line;
    ASSERT_TRUE(b.ReadLine(&line));
    ASSERT_EQ(line, "ready") << "the second process holds the container and its certificate";
    g_formatDaemon = &daemon_;
    CChild a([&](CChild& c) {
        const uint32_t slot = Attach(config);
        const uint32_t rc = slot == 0 ? KV_ERR_INVALID_DATA
                                      : Locked(slot, [&] { return KvTokInitToken(slot, nullptr); });
        c.Say("init " + Hex(rc));
        return 0;
    });
    std::vector<std::string> lines;
    ASSERT_TRUE(a.Wait(&lines));
    g_formatDaemon = nullptr;
    EXPECT_EQ(lines, (std::vector<std::string>{"init 0"}));
    gateB.Open();
    std::vector<std::string> seen;
    ASSERT_TRUE(b.Wait(&seen));
    EXPECT_EQ(seen, (std::vector<std::string>{"bits 10", "containers 0", "store 0"}));
}

}  // namespace
}  // namespace KvCtxTest
