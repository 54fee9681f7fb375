// Enciphering, authenticating and opening cached PIN items.

#include "driver/ctx/pincache/KvTokPinSeal.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

#include "crypto/hash/KvHash.h"
#include "crypto/hash/KvHashCore.h"
#include "platform/base/KvMem.h"
#include "platform/os/KvOs.h"
#include "crypto/rand/KvRandom.h"
#include "platform/base/KvWiped.h"
#include "driver/ctx/pincache/KvTokPinCache.h"

namespace {

constexpr uint32_t kKey = KV_SHA256_DIGEST;
constexpr uint32_t kNonce = 8;
constexpr uint32_t kTag = KV_TOK_SEAL - kNonce;
constexpr uint8_t kStreamLabel = 'E';
constexpr uint8_t kTagLabel = 'T';
constexpr uint8_t kMarkLabel = 'M';

bool AllZero(const uint8_t* data, uint32_t n) {
    uint8_t any = 0;
    for (uint32_t i = 0; i < n; ++i) {
        any |= data[i];
    }
    return any == 0;
}

// HMAC-SHA-256 under one store key, its pads hashed once for the several MACs of a seal or an
// open; they are wiped with the record when it goes.
class CKeyedMac {
public:
    explicit CKeyedMac(const uint8_t* key)
        : rc_(KvHmacPadsInit(KV_HASH_SHA256, key, static_cast<int32_t>(kKey), &pads_)) {}
    ~CKeyedMac() { KvHmacPadsRelease(pads_); }
    CKeyedMac(const CKeyedMac&) = delete;
    CKeyedMac& operator=(const CKeyedMac&) = delete;

    uint32_t Mac(const uint8_t* data, uint32_t n, uint8_t* out) const {
        uint32_t length = KV_SHA256_DIGEST;
        return rc_ != KV_OK ? rc_
                            : KvHmacPadsMac(pads_, data, static_cast<int32_t>(n), out, &length);
    }

private:
    BlkHmacPadsTag* pads_ = nullptr;
    uint32_t rc_;
};

// This process's key for store 1, drawn again when the process id changes (a forked child). It is
// drawn before the guard is taken: the pool takes its own lock, which its fork handler takes too,
// and a key drawn under the guard would order the two against each other.
uint32_t ProcessKey(uint8_t* key) {
    static std::mutex guard;
    static uint8_t current[kKey];
    static pid_t owner = 0;
    const pid_t self = static_cast<pid_t>(KvOsGetCurrentPid());
    {
        std::lock_guard<std::mutex> lock(guard);
        if (owner == self) {
            memcpy(key, current, kKey);
            return KV_OK;
        }
    }
    KvWipedArray<kKey> fresh;
    KvGetRand(fresh.data(), kKey);
    if (AllZero(fresh.data(), kKey)) {
        return KV_ERR_RANDOM;
    }
    std::lock_guard<std::mutex> lock(guard);
    if (owner != self) {
        memcpy(current, fresh.data(), kKey);
        owner = self;
    }
    memcpy(key, current, kKey);
    return KV_OK;
}

// The token cache's key for store 2, drawn when there is none and `create` is set. Without one,
// *have is false: nothing sealed under it can exist.
uint32_t SharedKey(uint8_t* shared, bool create, uint8_t* key, bool* have) {
    *have = false;
    if (shared == nullptr) {
        return KV_ERR_TOK_NO_CACHE;
    }
    if (AllZero(shared, kKey)) {
        if (!create) {
            return KV_OK;
        }
        KvWipedArray<kKey> fresh;
        KvGetRand(fresh.data(), kKey);
        if (AllZero(fresh.data(), kKey)) {
            return KV_ERR_RANDOM;
        }
        memcpy(shared, fresh.data(), kKey);
    }
    memcpy(key, shared, kKey);
    *have = true;
    return KV_OK;
}

uint32_t StoreKey(uint32_t store, uint8_t* shared, bool create, uint8_t* key, bool* have) {
    if (store == KV_TOK_STORE_SHARED) {
        return SharedKey(shared, create, key, have);
    }
    *have = store == KV_TOK_STORE_SESSION;
    return *have ? ProcessKey(key) : KV_ERR_TOK_BAD_STORE;
}

// XORs the keystream for the nonce into 72 bytes.
uint32_t Cipher(const CKeyedMac& mac, const uint8_t* nonce, uint8_t* data) {
    uint8_t input[1 + kNonce + 1] = {kStreamLabel};
    memcpy(input + 1, nonce, kNonce);
    KvWipedArray<kKey> block;
    for (uint32_t done = 0, counter = 0; done < KV_TOK_ITEM; done += kKey, ++counter) {
        input[1 + kNonce] = static_cast<uint8_t>(counter);
        const uint32_t rc = mac.Mac(input, sizeof(input), block.data());
        if (rc != KV_OK) {
            return rc;
        }
        for (uint32_t i = 0; i < kKey && done + i < KV_TOK_ITEM; ++i) {
            data[done + i] ^= block.data()[i];
        }
    }
    return KV_OK;
}

uint32_t Tag(const CKeyedMac& keyed, const KvTokPinSlot& slot, const uint8_t* nonce,
             const uint8_t* cipher, uint8_t* tag) {
    uint8_t input[1 + 12 + kNonce + KV_TOK_ITEM] = {kTagLabel};
    const uint32_t bound[3] = {slot.store, slot.type, slot.position};
    memcpy(input + 1, bound, sizeof(bound));
    memcpy(input + 13, nonce, kNonce);
    memcpy(input + 13 + kNonce, cipher, KV_TOK_ITEM);
    KvWipedArray<kKey> mac;
    const uint32_t rc = keyed.Mac(input, sizeof(input), mac.data());
    memcpy(tag, mac.data(), kTag);
    return rc;
}

void Empty(const KvTokPinSlot& slot) {
    KvMemSafeClear(slot.item, KV_TOK_ITEM);
    KvMemSafeClear(slot.seal, KV_TOK_SEAL);
}

}  // namespace

uint32_t KvTokPinSeal(const KvTokPinSlot& slot, const uint8_t* plain72) {
    Empty(slot);
    if (AllZero(plain72, KV_TOK_ITEM)) {
        return KV_OK;
    }
    KvWipedArray<kKey> key;
    uint8_t nonce[kNonce] = {};
    bool have = false;
    uint32_t rc = StoreKey(slot.store, slot.sharedKey, true, key.data(), &have);
    if (rc != KV_OK) {
        return rc;
    }
    KvGetRand(nonce, sizeof(nonce));
    if (AllZero(nonce, sizeof(nonce))) {
        return KV_ERR_RANDOM;
    }
    uint8_t sealed[KV_TOK_ITEM];
    memcpy(sealed, plain72, KV_TOK_ITEM);
    uint8_t tag[kTag];
    const CKeyedMac mac(key.data());
    if ((rc = Cipher(mac, nonce, sealed)) != KV_OK ||
        (rc = Tag(mac, slot, nonce, sealed, tag)) != KV_OK) {
        KvMemSafeClear(sealed, sizeof(sealed));
        return rc;
    }
    memcpy(slot.item, sealed, KV_TOK_ITEM);
    memcpy(slot.seal, nonce, kNonce);
    memcpy(slot.seal + kNonce, tag, kTag);
    return KV_OK;
}

uint32_t KvTokPinOpen(const KvTokPinSlot& slot, uint8_t* plain72) {
    KvMemSafeClear(plain72, KV_TOK_ITEM);
    if (AllZero(slot.item, KV_TOK_ITEM)) {
        return KV_OK;
    }
    KvWipedArray<kKey> key;
    bool have = false;
    uint32_t rc = StoreKey(slot.store, slot.sharedKey, false, key.data(), &have);
    if (rc != KV_OK || !have) {
        return rc;
    }
    // Copies first: another process may change the shared bytes while they are checked.
    uint8_t nonce[kNonce];
    uint8_t tag[kTag];
    uint8_t expected[kTag];
    uint8_t opened[KV_TOK_ITEM];
    memcpy(nonce, slot.seal, kNonce);
    memcpy(tag, slot.seal + kNonce, kTag);
    memcpy(opened, slot.item, KV_TOK_ITEM);
    const CKeyedMac mac(key.data());
    if ((rc = Tag(mac, slot, nonce, opened, expected)) != KV_OK) {
        return rc;
    }
    uint8_t differ = 0;
    for (uint32_t i = 0; i < kTag; ++i) {
        differ |= static_cast<uint8_t>(tag[i] ^ expected[i]);
    }
    if (differ == 0 && (rc = Cipher(mac, nonce, opened)) == KV_OK) {
        memcpy(plain72, opened, KV_TOK_ITEM);
    }
    KvMemSafeClear(opened, sizeof(opened));
    return rc;
}

uint32_t KvTokPinSecret(uint32_t store, uint8_t* sharedKey, uint8_t* secret) {
    KvWipedArray<kKey> key;
    bool have = false;
    uint32_t rc = StoreKey(store, sharedKey, true, key.data(), &have);
    if (rc != KV_OK) {
        return rc;
    }
    static const char kLabel[] = "Kslot PIN cache records";
    KvWipedArray<kKey> derived;
    const CKeyedMac mac(key.data());
    if ((rc = mac.Mac(reinterpret_cast<const uint8_t*>(kLabel), sizeof(kLabel) - 1,
                      derived.data())) == KV_OK) {
        memcpy(secret, derived.data(), KV_TOK_PIN_SECRET);
    }
    return rc;
}

uint32_t KvTokPinMark(uint8_t* sharedKey, uint32_t position, const uint8_t* pin, uint32_t length,
                      uint8_t* mark) {
    if (pin == nullptr || length == 0 || length > KV_TOK_ITEM) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvWipedArray<kKey> key;
    bool have = false;
    uint32_t rc = SharedKey(sharedKey, true, key.data(), &have);
    if (rc != KV_OK) {
        return rc;
    }
    KvWipedArray<1 + sizeof(position) + KV_TOK_ITEM> input;
    input.data()[0] = kMarkLabel;
    memcpy(input.data() + 1, &position, sizeof(position));
    memcpy(input.data() + 1 + sizeof(position), pin, length);
    KvWipedArray<kKey> mac;
    const CKeyedMac keyed(key.data());
    if ((rc = keyed.Mac(input.data(), 1 + sizeof(position) + length, mac.data())) == KV_OK) {
        memcpy(mark, mac.data(), KV_TOK_PIN_MARK);
    }
    return rc;
}
