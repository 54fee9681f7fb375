// The PIN cache through the slot client: a verified user PIN logs the application in again
// until its record goes (each way a record is dropped), expiry, records deciphered with OpenSSL
// under the store's key, and cached PINs the token would refuse or that would block it.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <functional>

#include "KvTestWait.h"
#include "SlotPinFixture.h"
#include "platform/os/KvOs.h"
#include "driver/ctx/pincache/KvTokPinCache.h"
#include "driver/ops/pin/KvTokPin.h"
#include "slot/client/SlotClient.h"
#include "slot/library/SlotDevice.h"
#include "slot/pin/SlotPin.h"

namespace KvSlotTest {
namespace {

using Answers = std::vector<std::string>;

class SlotPinCacheTest : public CSlotPinTest {
protected:
    // Verifies the PIN, which caches it.
    void Cache() {
        ASSERT_EQ(Verify(kPin), 0u);
        CardAnswers("");
    }
    KvSlotRc CachedLogin() { return SlotCall_CachePinVerifyEx(h_, 0); }
    // Logs in with the cached record until its second has passed (bounded): the last result.
    KvSlotRc LoginUntilExpired() {
        KvSlotRc rc{0u};
        kvtest::WaitUntil(
            "the cached PIN's expiry", 60000, [&] { return (rc = CachedLogin()) != 0; }, 100);
        return rc;
    }
    static uint32_t NowSeconds() { return static_cast<uint32_t>(KvOsGetTickCount64() / 1000); }
};

TEST_F(SlotPinCacheTest, VerifiedPinLogsInAgainUntilItsRecordIsDropped) {
    struct Case {
        const char* what;
        std::function<void()> drop;
        Answers cardSaw;  // PIN commands the drop itself sent
    };
    const Case cases[] = {
        {"cache cleared", [this] { EXPECT_EQ(SlotCall_CachePinClr(h_), 0u); }, {}},
        {"empty verification",
         [this] { EXPECT_EQ(SlotCall_VerifyPin(h_, 1, nullptr, 0), 0u); },
         {}},
        {"wrong PIN", [this] { EXPECT_EQ(Verify("000000"), KV_ERR_PIN_WRONG_BASE | 9); }, {"63C9"}},
        {"PIN changed",
         [this] {
             ASSERT_EQ(SlotCall_ChangePin(h_, 1, Bytes(kPin), Length(kPin), Bytes("654321"), 6),
                       0u);
             ASSERT_EQ(SlotCall_ChangePin(h_, 1, Bytes("654321"), 6, Bytes(kPin), Length(kPin)),
                       0u);
         },
         {}},
        {"PIN unblocked",
         [this] {
             ASSERT_EQ(SlotCall_UnblockPin(h_, Bytes(kAdmin), 8, Bytes(kPin), Length(kPin)), 0u);
         },
         {}},
    };
    for (const uint32_t mode : {KV_PIN_CACHE_PROCESS, KV_PIN_CACHE_SHARED}) {
        profile_->pinCacheMode = mode;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", store " + std::to_string(mode));
            Cache();
            ASSERT_EQ(CachedLogin(), 0u);
            EXPECT_EQ(CardAnswers("8018"), Answers{"9000"}) << "the cached PIN was presented";
            c.drop();
            EXPECT_EQ(CardAnswers("8018"), c.cardSaw);
            EXPECT_EQ(CachedLogin(), KV_ERR_SLOT_NO_CACHED_PIN);
            EXPECT_EQ(CardAnswers("8018"), Answers{});
            SlotPinCacheRecord record;
            ASSERT_TRUE(ReadRecord(1, mode, &record));
            EXPECT_EQ(record.length, 0u);
        }
    }
}

// The record holds the PIN under two-key triple DES (ECB, PKCS#5) keyed with SHA-1 of the
// store's secret and the slot id; its expiry is now plus the profile's lifetime.
TEST_F(SlotPinCacheTest, RecordsDecipherWithOpenSslUnderTheirStoresKey) {
    profile_->pinCacheLifetime = 3600;
    std::vector<uint8_t> ciphers[3];
    for (const uint32_t store : {KV_TOK_STORE_SESSION, KV_TOK_STORE_SHARED}) {
        SCOPED_TRACE("store " + std::to_string(store));
        profile_->pinCacheMode = store;
        const uint32_t before = NowSeconds();
        ASSERT_EQ(Verify(kPin), 0u);
        SlotPinCacheRecord record;
        ASSERT_TRUE(ReadRecord(1, store, &record));
        ASSERT_EQ(record.length, (Length(kPin) / 8 + 1) * 8) << "whole blocks, padded";
        EXPECT_GE(record.expiry, before + 3600);
        EXPECT_LE(record.expiry, NowSeconds() + 3600);
        ciphers[store].assign(record.pin, record.pin + record.length);

        uint8_t input[KV_TOK_PIN_SECRET + 4];
        {
            SlotDeviceLease device;
            ASSERT_EQ(device.Acquire(KvSlotId{slot_}), 0u);
            ASSERT_EQ(KvTokPinCacheSecret(slot_, store, input), 0u);
        }
        for (uint32_t i = 0; i < 4; ++i) {
            input[KV_TOK_PIN_SECRET + i] = static_cast<uint8_t>(slot_ >> (8 * i));
        }
        uint8_t key[SHA_DIGEST_LENGTH];
        SHA1(input, sizeof(input), key);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ASSERT_NE(ctx, nullptr);
        uint8_t plain[sizeof(record.pin) + 8];
        int n = 0, tail = 0;
        const bool ok =
            EVP_DecryptInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key, nullptr) == 1 &&
            EVP_DecryptUpdate(ctx, plain, &n, record.pin, static_cast<int>(record.length)) == 1 &&
            EVP_DecryptFinal_ex(ctx, plain + n, &tail) == 1;
        EVP_CIPHER_CTX_free(ctx);
        ASSERT_TRUE(ok);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), n + tail), kPin);
    }
    EXPECT_NE(ciphers[1], ciphers[2]) << "each store has a key of its own";
}

TEST_F(SlotPinCacheTest, ExpiredRecordIsNotPresented) {
    profile_->pinCacheLifetime = 0;
    ASSERT_EQ(Verify(kPin), 0u);
    SlotPinCacheRecord record;
    ASSERT_TRUE(ReadRecord(1, 1, &record));
    EXPECT_EQ(record.expiry, 0u) << "lifetime 0 never expires";

    profile_->pinCacheLifetime = 1;
    Cache();
    EXPECT_EQ(LoginUntilExpired(), KV_ERR_SLOT_NO_CACHED_PIN);
    CardAnswers("");
    EXPECT_EQ(CachedLogin(), KV_ERR_SLOT_NO_CACHED_PIN);
    EXPECT_EQ(CardAnswers("8018"), Answers{}) << "an expired PIN is never presented";
}

TEST_F(SlotPinCacheTest, CachedPinWithoutTriesLeftIsDroppedUnpresented) {
    ASSERT_EQ(Verify(kPin), 0u);
    Ctl(std::string("tries ") + kPort + " user " + kApp + " 1");
    {
        // A wrong PIN from elsewhere (under the cache's feet) takes the last try.
        SlotDeviceLease device;
        ASSERT_EQ(device.Acquire(KvSlotId{slot_}), 0u);
        EXPECT_EQ(SLOT_DRIVER(device.get(), KvTokVerifyPin, KV_TOK_FN_VERIFY_PIN, slot_, h_ >> 8,
                              1u, Bytes("000000"), 6u),
                  KV_ERR_PIN_WRONG_BASE);
    }
    CardAnswers("");
    EXPECT_EQ(CachedLogin(), KV_ERR_SLOT_NO_CACHED_PIN);
    EXPECT_EQ(CardAnswers("8018"), Answers{});
    SlotPinCacheRecord record;
    ASSERT_TRUE(ReadRecord(1, 1, &record));
    EXPECT_EQ(record.length, 0u);
}

TEST_F(SlotPinCacheTest, CachedPinTheTokenRefusesCostsOneTryOnly) {
    ASSERT_EQ(SlotCall_CachePinSet(h_, Bytes("999999"), 6), 0u);
    EXPECT_EQ(CachedLogin(), KV_ERR_SLOT_NO_CACHED_PIN) << "the refusal is no usable cached PIN";
    EXPECT_EQ(CachedLogin(), KV_ERR_SLOT_NO_CACHED_PIN);
    EXPECT_EQ(CardAnswers("8018"), Answers{"63C9"});
}

// A PIN set elsewhere leaves stale copies in the caches of the user's processes: one try in all.
// The first copy presented is refused and marks the PIN in the token cache; another process's copy
// of it is kept back, also once the counter is full again (an administrator's unblock); any cached
// PIN is kept back while the counter is below its maximum; the PIN that verifies lifts the mark.
TEST_F(SlotPinCacheTest, PinSetElsewhereCostsOneTryInAll) {
    const std::string fullTries = std::string("tries ") + kPort + " user " + kApp + " 10";
    for (const uint32_t mode : {KV_PIN_CACHE_PROCESS, KV_PIN_CACHE_SHARED}) {
        SCOPED_TRACE("store " + std::to_string(mode));
        profile_->pinCacheMode = mode;
        Ctl(fullTries);
        ASSERT_EQ(SlotCall_CachePinSet(h_, Bytes("999999"), 6), 0u);
        EXPECT_EQ(CachedLogin(), KV_ERR_SLOT_NO_CACHED_PIN);
        EXPECT_EQ(CardAnswers("8018"), Answers{"63C9"});
        ASSERT_EQ(SlotCall_CachePinSet(h_, Bytes("999999"), 6), 0u);
        EXPECT_EQ(CachedLogin(), KV_ERR_SLOT_NO_CACHED_PIN);
        Ctl(fullTries);
        EXPECT_EQ(CachedLogin(), KV_ERR_SLOT_NO_CACHED_PIN);
        EXPECT_EQ(CardAnswers("8018"), Answers{}) << "the refused PIN is kept back";

        Ctl(std::string("tries ") + kPort + " user " + kApp + " 9");
        ASSERT_EQ(SlotCall_CachePinSet(h_, Bytes(kPin), Length(kPin)), 0u);
        EXPECT_EQ(CachedLogin(), KV_ERR_SLOT_NO_CACHED_PIN);
        EXPECT_EQ(CardAnswers("8018"), Answers{}) << "a counter below its maximum keeps any back";
        ASSERT_EQ(Verify(kPin), 0u);
        EXPECT_EQ(CachedLogin(), 0u) << "the full counter lets the cached PIN go again";

        // The refused PIN set on the token again and verified: its mark is gone.
        ASSERT_EQ(SlotCall_ChangePin(h_, 1, Bytes(kPin), Length(kPin), Bytes("999999"), 6), 0u);
        ASSERT_EQ(Verify("999999"), 0u);
        CardAnswers("");
        EXPECT_EQ(CachedLogin(), 0u);
        EXPECT_EQ(CardAnswers("8018"), Answers{"9000"});
        ASSERT_EQ(SlotCall_ChangePin(h_, 1, Bytes("999999"), 6, Bytes(kPin), Length(kPin)), 0u);
    }
}

TEST_F(SlotPinCacheTest, CacheSetKindsAndTheCacheSwitchedOff) {
    ASSERT_EQ(SlotCall_CachePinSetEx(h_, 2, Bytes(kPin), Length(kPin)), 0u) << "presented form";
    EXPECT_EQ(CachedLogin(), 0u);
    EXPECT_EQ(SlotCall_CachePinClr(h_), 0u);
    ASSERT_EQ(SlotCall_CachePinSet(h_, Bytes(kPin), Length(kPin)), 0u);
    EXPECT_EQ(CachedLogin(), 0u);

    profile_->pinCacheMode = KV_PIN_CACHE_OFF;
    ASSERT_EQ(Verify(kPin), 0u);
    EXPECT_EQ(CachedLogin(), KV_ERR_SLOT_NO_CACHED_PIN);
    ASSERT_EQ(SlotCall_CachePinSet(h_, Bytes(kPin), Length(kPin)), 0u);
    EXPECT_EQ(CachedLogin(), KV_ERR_SLOT_NO_CACHED_PIN);
}

// The edition that logs in from the shared record whatever store its profile names.
TEST_F(SlotPinCacheTest, SharedLoginEditionReadsTheSharedRecordFirst) {
    profile_->editionCode = 'W' << 24 | 'D' << 16 | 'M' << 8 | 'R';
    profile_->pinCacheMode = KV_PIN_CACHE_SHARED;
    profile_->pinCacheLifetime = 1;
    Cache();
    profile_->pinCacheMode = KV_PIN_CACHE_PROCESS;
    profile_->pinCacheLifetime = 0;
    ASSERT_EQ(SlotCall_CachePinSet(h_, Bytes(kPin), Length(kPin)), 0u);
    EXPECT_EQ(CachedLogin(), 0u);
    EXPECT_EQ(CardAnswers("8018"), Answers{"9000"});
    EXPECT_EQ(LoginUntilExpired(), KV_ERR_SLOT_NO_CACHED_PIN)
        << "an expired shared record ends the login, the process's record never expires";
}

}  // namespace
}  // namespace KvSlotTest
