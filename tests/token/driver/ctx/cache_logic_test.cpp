// The token cache, property store, lists and driver table on an in-memory cache image (no
// token, no shared memory).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ipc/KvCommon.h"
#include "platform/os/KvOs.h"
#include "platform/ipc/KvShareMem.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "driver/ctx/context/KvTokProp.h"
#include "driver/ctx/table/KvTokFuncList.h"
#include "driver/ops/KvTokInitFuncList.h"

namespace {

// A context whose cache is a heap image, as large as the shared mapping (the records past the
// layout included), with a valid property store.
struct LocalCtx {
    // Elements of uint64_t give the image 8-byte alignment for the cast below, and the vector
    // starts zeroed, so each field not set by the constructor reads as 0.
    std::vector<uint64_t> mapping = std::vector<uint64_t>(KV_TOK_SHM_SIZE / sizeof(uint64_t));
    BlkTokenShmTag* cache = reinterpret_cast<BlkTokenShmTag*>(mapping.data());
    std::unique_ptr<BlkTokenCtxTag> ctx{new BlkTokenCtxTag()};
    LocalCtx() {
        ctx->deviceId = 7;
        ctx->cache = cache;
        ctx->prop = &cache->prop;
        cache->state = KV_TOK_STATE_BUILT;
        cache->deviceId = 7;
        cache->flags = KV_TOK_HDR_PROP_VALID;
        cache->propOffset = KV_TOK_PROP_OFFSET;
        // A fatal ASSERT cannot be used in a constructor, because it returns from the function; a
        // failure here is recorded and the test body still runs.
        EXPECT_EQ(KvTokCtxCreateLists(ctx.get()), 0u);
    }
    ~LocalCtx() { KvTokCtxDestroyLists(ctx.get()); }
};

// Reads an item in two calls: a null buffer asks for the length, then a buffer of that size takes
// the bytes. The result of the last call made goes to rc; for an item that is not found the length
// stays 0 and the vector comes back empty.
std::vector<uint8_t> Get(BlkTokenCtxTag* ctx, uint32_t app, uint32_t tag, uint32_t* rc) {
    uint32_t length = 0;
    *rc = KvTokPropGet(ctx, app, tag, nullptr, &length);
    std::vector<uint8_t> out(length);
    if (*rc == 0) {
        *rc = KvTokPropGet(ctx, app, tag, out.data(), &length);
    }
    return out;
}

TEST(TokenCacheName, SerialAsUpperCaseHex) {
    const uint8_t serial[] = {0x01, 0xAB};
    char name[64];
    ASSERT_EQ(KvTokCacheName(2, serial, 2, name, sizeof(name)), 0u);
    EXPECT_STREQ(name, "VEVAZAZ_630_01AB");
    ASSERT_EQ(KvTokCacheName(1, serial, 2, name, sizeof(name)), 0u);
    EXPECT_STREQ(name, "DUVIRIRI_630_01AB");
    EXPECT_EQ(KvTokCacheName(3, serial, 2, name, sizeof(name)), KV_ERR_NOT_SUPPORTED);
    // The buffer still held the name from the call before, so this shows that a refused kind
    // clears the output rather than leaving an old name in it.
    EXPECT_EQ(name[0], '\0');
}

TEST(TokenCacheStamp, StampsNowButKeepsATimeAheadOfTheClock) {
    uint64_t stamp = KV_TOK_NEVER;
    uint64_t pid = 0;
    KvTokStampTime(&stamp, &pid);
    EXPECT_NE(stamp, KV_TOK_NEVER);
    EXPECT_EQ(pid, static_cast<uint64_t>(getpid()));
    // One hour ahead in milliseconds, far more than the test can take, so the clock cannot catch
    // up with the stamp before it is compared.
    const uint64_t ahead = KvOsGetTickCount64() + 3600 * 1000;
    stamp = ahead;
    KvTokStampTime(&stamp, &pid);
    EXPECT_EQ(stamp, ahead) << "a time ahead of the clock is kept";
}

TEST(TokenCacheCounters, OtherProcessChangesSeenOnce) {
    LocalCtx local;
    BlkTokenCtxTag* ctx = local.ctx.get();
    EXPECT_EQ(KvTokCacheGetChanges(ctx), 0u) << "equal copies give no bits";

    // Another process deletes a container, then changes a PIN.
    KvTokBumpChangeCounters(ctx, KV_TOK_CHG_CONTENT);
    // The bump moves the shared counters but not this context's own copies, which is why one
    // context can play both processes. Reading the changes brings the copies level, so the second
    // read gives 0.
    EXPECT_EQ(KvTokCacheGetChanges(ctx), KV_TOK_CHG_CONTENT);
    EXPECT_EQ(KvTokCacheGetChanges(ctx), 0u);

    BlkTokenAppRecTag* record = &local.cache->apps[3];
    // Set beforehand so that the check below can see the flag being cleared by the PIN change.
    record->state = KV_TOK_APP_PIN_FIGURES;
    const uint32_t pinBefore = local.cache->counters[KV_TOK_CNT_PIN];
    const uint32_t totalBefore = local.cache->counters[KV_TOK_CNT_TOTAL];
    KvTokNotePinChange(ctx, record);
    EXPECT_EQ(local.cache->counters[KV_TOK_CNT_PIN], pinBefore + 2);
    EXPECT_EQ(local.cache->counters[KV_TOK_CNT_TOTAL], totalBefore + 2);
    EXPECT_EQ(record->state & KV_TOK_APP_PIN_FIGURES, 0u);

    // The PIN change was noted on record 3, but the item filled here belongs to application 5:
    // applying the PIN bit must drop cached items beyond the application that changed.
    memset(ctx->apps[5].pinItem, 0x5A, KV_TOK_ITEM);
    const uint32_t bits = KvTokCacheGetChanges(ctx);
    // The earlier content change was already consumed, so the content bit here comes from the PIN
    // change itself, which reports both bits.
    EXPECT_EQ(bits, KV_TOK_CHG_CONTENT | KV_TOK_CHG_PIN);
    KvTokCacheApplyChanges(ctx, bits);
    const uint8_t zero[KV_TOK_ITEM] = {};
    EXPECT_EQ(memcmp(ctx->apps[5].pinItem, zero, KV_TOK_ITEM), 0) << "PIN change drops cached PINs";
}

TEST(TokenCacheCounters, UnfinishedRebuildIsRepairedOnAcquisition) {
    LocalCtx local;
    BlkTokenCtxTag* ctx = local.ctx.get();
    // An application, a container and a certificate are put in first, so that the repair can be
    // seen to keep the first and drop the other two.
    KvTokFieldSet(local.cache->apps[0].name, 33, "APP");
    local.cache->apps[0].state = KV_TOK_APP_PIN_FIGURES;
    KvTokFieldSet(local.cache->cnts[0].name, 65, "CNT");
    ASSERT_EQ(KvTokPropSetCert(ctx, 1, 1, 2, reinterpret_cast<const uint8_t*>("c"), 1), 0u);

    KvTokCacheBeginRebuild(local.cache);  // and the rebuilder dies here
    // The repair happens inside this call: the checks below find the state built again although no
    // changes were applied.
    const uint32_t bits = KvTokCacheGetChanges(ctx);
    // Comparing with the whole mask requires all of its bits, while other change bits may be set
    // as well.
    EXPECT_EQ(bits & KV_TOK_CHG_RESET, KV_TOK_CHG_RESET);
    EXPECT_EQ(local.cache->state, KV_TOK_STATE_BUILT);
    EXPECT_STREQ(local.cache->apps[0].name, "APP") << "application names are kept";
    // Equality, not a bit test: the PIN figures flag set above must be gone and only the reload
    // mark left. The unary plus hands the macro a promoted copy instead of a reference to the
    // field.
    EXPECT_EQ(+local.cache->apps[0].state, KV_TOK_APP_RELOAD);
    EXPECT_EQ(local.cache->cnts[0].name[0], '\0') << "containers are rebuilt";
    EXPECT_EQ(local.cache->prop.used, 0u);
    // The reset is reported once; a second report would make the context drop its content again
    // for the same repair.
    EXPECT_EQ(KvTokCacheGetChanges(ctx) & KV_TOK_CHG_RESET, 0u);
}

// Two contexts of this process attached to one shared cache, as two processes would be.
class TokenCacheAttachTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KvCommonLibInit(), 0u);
        // The cache name is built from the serial, so the process id keeps test runs going on at
        // the same time from attaching to each other's cache.
        serial_ = "ATT" + std::to_string(getpid());
    }
    // Attaches a context for a device; false when the attach fails.
    bool AttachAs(LocalCtx* local, uint32_t device) {
        local->ctx->deviceId = device;
        // The heap image from the constructor is let go here, so that the cache and property store
        // used afterwards are those the attach sets.
        local->ctx->cache = nullptr;
        local->ctx->prop = nullptr;
        // Stands for the device information just read from a token. The serial is copied without a
        // terminator, so its length field has to be set with it.
        std::unique_ptr<BlkTokenShmTag> image(new BlkTokenShmTag());
        image->devInfoFlags = KV_TOK_DEVINFO_VALID;
        image->devInfo.serialLen = static_cast<uint32_t>(serial_.size());
        memcpy(image->devInfo.serial, serial_.data(), serial_.size());
        // Needed by the call but not passed on; the test judges reuse by what is left in the
        // cache.
        bool reused = false;
        return KvTokCacheAttach(local->ctx.get(), image.get(), &reused) == 0;
    }
    // Must be called before the LocalCtx ends, since its destructor only tears down the lists.
    // Clearing the pointer keeps the mapping from being closed twice.
    static void Detach(LocalCtx* local) {
        KvShareMemClose(local->ctx->shm);
        local->ctx->shm = nullptr;
    }
    std::string serial_;
};

// A cache of the same device is reused however long ago it was last used (the opener checks it
// against the token before it serves); one built for another device is rebuilt.
TEST_F(TokenCacheAttachTest, ReusedHoweverOldRebuiltWhenMoved) {
    // Stays attached through all the cases, which keeps the shared cache alive between them and
    // the pointer to it valid.
    LocalCtx first;
    ASSERT_TRUE(AttachAs(&first, 4));
    BlkTokenShmTag* shared = first.ctx->cache;
    EXPECT_EQ(shared->state, KV_TOK_STATE_BUILT);
    KvTokFieldSet(shared->apps[2].name, 33, "APP");
    shared->apps[2].state = KV_TOK_APP_PIN_FIGURES;
    KvTokFieldSet(shared->cnts[0].name, 65, "CNT");
    KvTokBumpChangeCounters(first.ctx.get(), KV_TOK_CHG_CONTENT);
    const uint8_t cert[] = {0x30, 0x01, 0x00};
    ASSERT_EQ(KvTokPropSetCert(first.ctx.get(), 1, 1, 2, cert, sizeof(cert)), 0u);

    struct Case {
        const char* what;
        uint32_t device;
        int64_t stampOffsetMs;
        bool reused;
    };
    const Case cases[] = {{"just used", 4, 3600 * 1000, true},  // a stamp ahead of the clock
                          {"last used long ago", 4, -10 * 1000, true},
                          {"moved to another device", 5, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case puts the container, state and certificate back, so its result does not depend
        // on what the case before it dropped.
        KvTokFieldSet(shared->cnts[0].name, 65, "CNT");
        shared->apps[2].state = KV_TOK_APP_PIN_FIGURES;
        KvTokPropSetCert(first.ctx.get(), 1, 1, 2, cert, sizeof(cert));
        // The cache is marked as built for device 4 each time; only the last case, attaching as
        // device 5, finds a mismatch.
        shared->deviceId = 4;
        // The signed offset is added modulo 2^64, so -10000 gives a stamp ten seconds back once
        // the tick count has passed 10000.
        shared->lastUse = KvOsGetTickCount64() + c.stampOffsetMs;
        // Taken after the certificate is stored, so that the comparison below covers the attach
        // alone.
        const uint32_t total = shared->counters[KV_TOK_CNT_TOTAL];

        LocalCtx second;
        ASSERT_TRUE(AttachAs(&second, c.device));
        BlkTokenShmTag* seen = second.ctx->cache;
        EXPECT_EQ(seen->state, KV_TOK_STATE_BUILT);
        EXPECT_EQ(seen->deviceId, c.device);
        EXPECT_STREQ(seen->apps[2].name, "APP") << "application records are kept";
        EXPECT_EQ(seen->counters[KV_TOK_CNT_TOTAL], total) << "counters are kept";
        // Both sides are booleans: the container name must be present exactly when the case
        // expects reuse.
        EXPECT_EQ(seen->cnts[0].name[0] != '\0', c.reused);
        EXPECT_EQ(+seen->apps[2].state, c.reused ? KV_TOK_APP_PIN_FIGURES : KV_TOK_APP_RELOAD);
        uint32_t length = 0;
        // A length query with no buffer serves as an existence check, succeeding only if the
        // certificate survived the attach.
        EXPECT_EQ(KvTokPropGetCert(second.ctx.get(), 1, 1, 2, nullptr, &length) == 0, c.reused);
        Detach(&second);
    }
    Detach(&first);
}

TEST(TokenPropStore, TagsAndItems) {
    // The low bits hold the first argument and the second sits at bit 16: 0x10000000 + (2 << 16) +
    // 3. A key object starts from 0x20000000 and adds its third argument at bit 20, giving
    // 0x20120003.
    EXPECT_EQ(KvTokPropCertTag(3, 2), 0x10020003u);
    EXPECT_EQ(KvTokPropKeyObjTag(3, 2, 1), 0x20120003u);

    LocalCtx local;
    BlkTokenCtxTag* ctx = local.ctx.get();
    const std::vector<uint8_t> cert(300, 0xC1);
    const std::vector<uint8_t> key(20, 0x4B);
    ASSERT_EQ(KvTokPropSetCert(ctx, 5, 3, 2, cert.data(), 300), 0u);
    ASSERT_EQ(KvTokPropSetKeyObj(ctx, 5, 3, 2, 1, key.data(), 20), 0u);
    // A second application, so that the store is not yet empty when both children of application 5
    // have been removed.
    ASSERT_EQ(KvTokPropSetCert(ctx, 6, 1, 1, key.data(), 20), 0u);
    uint32_t rc = 0;
    EXPECT_EQ(Get(ctx, 5, KvTokPropCertTag(3, 2), &rc), cert);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(Get(ctx, 5, KvTokPropKeyObjTag(3, 2, 1), &rc), key);

    // Replacing keeps one item per tag.
    ASSERT_EQ(KvTokPropSetCert(ctx, 5, 3, 2, key.data(), 20), 0u);
    EXPECT_EQ(Get(ctx, 5, KvTokPropCertTag(3, 2), &rc), key);

    uint8_t small[4];
    uint32_t length = sizeof(small);
    EXPECT_EQ(KvTokPropGetCert(ctx, 5, 3, 2, small, &length), KV_ERR_BUFFER_TOO_SMALL);
    // The refused read replaces the caller's 4 with the 20 bytes needed, so the caller can retry
    // with a buffer of that size.
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(KvTokPropGetCert(ctx, 5, 3, 2, small, nullptr), KV_ERR_TOK_BAD_ARG);
    EXPECT_EQ(KvTokPropGetCert(ctx, 9, 3, 2, small, &length), KV_ERR_TOK_NOT_FOUND);

    // The last child takes its application item along; the last item empties the store.
    ASSERT_EQ(KvTokPropRemoveCert(ctx, 5, 3, 2), 0u);
    ASSERT_EQ(KvTokPropRemoveKeyObj(ctx, 5, 3, 2, 1), 0u);
    EXPECT_EQ(Get(ctx, 5, KvTokPropCertTag(3, 2), &rc).size(), 0u);
    EXPECT_EQ(rc, KV_ERR_TOK_NOT_FOUND);
    ASSERT_EQ(KvTokPropRemoveApp(ctx, 6), 0u);
    // Only application 6 was removed by its number, so a store of 0 bytes also proves that the
    // item of application 5 went with its last child.
    EXPECT_EQ(local.cache->prop.used, 0u);
}

TEST(TokenPropStore, OverflowLeavesStoreUnchanged) {
    LocalCtx local;
    BlkTokenCtxTag* ctx = local.ctx.get();
    const std::vector<uint8_t> big(0x10000, 0xB0);
    ASSERT_EQ(KvTokPropSetCert(ctx, 1, 1, 2, big.data(), static_cast<uint32_t>(big.size())), 0u);
    const uint32_t used = local.cache->prop.used;
    std::vector<uint8_t> before(local.cache->prop.data, local.cache->prop.data + used);
    // An item that does not fit is dropped with result 0, so a caller cannot tell from the result
    // whether it was stored.
    EXPECT_EQ(KvTokPropSetCert(ctx, 1, 2, 2, big.data(), static_cast<uint32_t>(big.size())), 0u);
    EXPECT_EQ(local.cache->prop.used, used);
    EXPECT_EQ(memcmp(before.data(), local.cache->prop.data, used), 0);
}

TEST(TokenPropStore, UnparsableStoreIsRefusedAndKept) {
    LocalCtx local;
    BlkTokenCtxTag* ctx = local.ctx.get();
    // Twelve bytes are the 8-byte header of one item plus 4 bytes of content, while the header
    // claims 1000.
    local.cache->prop.used = 12;
    const uint32_t header[2] = {KV_TOK_PROP_APP + 1, 1000};  // length beyond the store
    memcpy(local.cache->prop.data, header, sizeof(header));
    uint32_t length = 0;
    EXPECT_NE(KvTokPropGetCert(ctx, 1, 1, 2, nullptr, &length), 0u);
    EXPECT_NE(KvTokPropSetCert(ctx, 1, 1, 2, reinterpret_cast<const uint8_t*>("x"), 1), 0u);
    // The failed write neither resets nor repairs the store.
    EXPECT_EQ(local.cache->prop.used, 12u);
}

TEST(TokenLists, NewIdsCarryTheClassAndNeverRepeat) {
    LocalCtx local;
    std::set<uint32_t> seen;
    const uint32_t classWord = 0x13;
    for (int i = 0; i < 200; ++i) {
        BlkTokenFileItemTag item = {};
        ASSERT_EQ(KvTokNewListId(&classWord, local.ctx->files, &item), 0u);
        // The class goes in at bit 20: 0x13 << 20 is 0x01300000. With the next check this leaves
        // only the low 16 bits to tell ids of one class apart.
        EXPECT_EQ(item.id & 0x0FF00000u, 0x01300000u);
        EXPECT_EQ(item.id & 0xF00F0000u, 0u);
        EXPECT_TRUE(seen.insert(item.id).second);
        snprintf(item.name, sizeof(item.name), "F%d", i);
        // The item joins the list before the next id is asked for, so that the next call can see
        // which ids are taken.
        ASSERT_EQ(KvListPrepend(local.ctx->files, &item), 0u);
    }
}

TEST(TokenDriverTable, LayoutAndCopyRules) {
    // Callers reach entries by position, so the layout is fixed at compile time: 8 bytes of header
    // and 76 pointers of 8 bytes put this entry at offset 616.
    static_assert(offsetof(BlkTokenFuncListTag, entries[KV_TOK_FN_CACHE_PIN_RESET]) == 8 + 8 * 76,
                  "entry 76");
    BlkTokenFuncListTag full = {};
    ASSERT_EQ(KvTokInitFuncList(&full), 0u);
    EXPECT_EQ(full.size, 0u) << "the filler writes no header";

    struct Case {
        uint32_t size;
        uint32_t wantSize;
        uint32_t wantVersion;
        uint32_t entries;
    };
    // The entry count is (size - 8) / 8 rounded down: 16 gives 1, 500 gives 61 with 4 bytes over,
    // and 1008 gives the full 125. A shorter buffer keeps its own size and version; one of 1008 or
    // more gets the table's, so 2000 comes back as 1008.
    const Case cases[] = {{16, 16, 0xAAAAAAAA, 1},
                          {2000, 1008, 0x01000000, 125},
                          {1008, 1008, 0x01000000, 125},
                          {500, 500, 0xAAAAAAAA, 61}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The 64 bytes past the stated size are a guard that shows a write beyond it.
        std::vector<uint8_t> buffer(c.size + 64, 0xEE);
        auto* table = reinterpret_cast<BlkTokenFuncListTag*>(buffer.data());
        // The fill makes untouched fields recognisable: a version that was not written still reads
        // 0xAAAAAAAA. The size is set afterwards, as the fill covers it too.
        memset(buffer.data(), 0xAA, c.size);
        table->size = c.size;
        ASSERT_EQ(KvTokCopyFuncList(KvFillTokenDriverOps, table), 0u);
        EXPECT_EQ(table->size, c.wantSize);
        EXPECT_EQ(table->version, c.wantVersion);
        for (uint32_t n = 0; n < c.entries; ++n) {
            EXPECT_EQ(memcmp(&table->entries[n], &full.entries[n], 8), 0) << n;
        }
        // Runs only for the 2000-byte case, where bytes 1008 to 1999 must be zero instead of the
        // 0xAA fill.
        for (uint32_t at = 1008; at < c.size; ++at) {
            ASSERT_EQ(buffer[at], 0) << "cleared beyond the table at " << at;
        }
        EXPECT_EQ(buffer[c.size], 0xEE) << "nothing written beyond the caller's size";
    }

    BlkTokenFuncListTag table = {};
    // One byte short of the 8-byte header and a single 8-byte entry.
    table.size = 15;
    EXPECT_EQ(KvTokGetFuncList(2, &table), KV_ERR_TOK_BAD_ARG);
    EXPECT_EQ(KvTokGetFuncList(2, nullptr), KV_ERR_TOK_BAD_ARG);
    table.size = sizeof(table);
    // The two refusals differ: 1 fails for want of a hook, 3 as a bad argument.
    EXPECT_EQ(KvTokGetFuncList(1, &table), KV_ERR_NO_HOOK);
    EXPECT_EQ(KvTokGetFuncList(3, &table), KV_ERR_TOK_BAD_ARG);
    EXPECT_EQ(table.entries[0], nullptr) << "a failure leaves the buffer";
}

TEST(TokenDriverTable, UnsupportedPositions) {
    BlkTokenFuncListTag table = {};
    ASSERT_EQ(KvTokInitFuncList(&table), 0u);
    for (uint32_t position = 0; position < KV_TOK_FN_COUNT; ++position) {
        // Unsupported operations have a function too, so a caller may call through any position
        // below the count without a null check.
        EXPECT_NE(table.entries[position], nullptr) << position;
    }
    const uint32_t unsupported[] = {9,  11, 13, 14, 16, 17, 18, 19, 20, 21, 27, 28, 29,
                                    30, 52, 57, 61, 63, 78, 79, 80, 82, 84, 88, 90, 112};
    for (uint32_t position : unsupported) {
        SCOPED_TRACE(position);
        auto fn =
            reinterpret_cast<uint32_t (*)(uint32_t, uint32_t, void*)>(table.entries[position]);
        ASSERT_NE(fn, nullptr);
        // The answer comes without a token or an open slot, and the null pointer shows that the
        // output argument is not needed for it.
        EXPECT_EQ(fn(1, 2, nullptr), KV_ERR_TOK_NOT_SUPPORTED);
    }
    auto temp = reinterpret_cast<uint32_t (*)()>(table.entries[KV_TOK_FN_GEN_TEMP_ASYM_KEY]);
    // This entry answers with the general code, not the token one that the positions above return.
    EXPECT_EQ(temp(), KV_ERR_NOT_SUPPORTED);
    auto usage = reinterpret_cast<uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*)>(
        table.entries[KV_TOK_FN_CNT_GET_KEY_USAGE]);
    uint32_t value = 0;
    // No container exists here, so the answer follows from the fourth argument alone: 2 gives
    // usage 1, and 1 gives usage 4.
    EXPECT_EQ(usage(0, 0, 0, 2, &value), 0u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(usage(0, 0, 0, 1, &value), 0u);
    EXPECT_EQ(value, 4u);
}

}  // namespace
