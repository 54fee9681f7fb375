#pragma once
// Sealing of cached PIN and fingerprint items, so that neither store ever holds one as the
// caller gave it and a changed or foreign item is never handed back as if it were good.
//
// An item is enciphered in place (same 72 bytes, so the stores keep their layout) with a
// keystream of HMAC-SHA-256 blocks over a random 8-byte nonce, and authenticated by a 16-byte
// HMAC-SHA-256 tag over the store, the item type, the application's position, the nonce and the
// enciphered bytes. Nonce and tag form the 24-byte seal kept beside the item.
//
// Keys: no key is ever derived from anything built into the library. The process-local store
// (1) uses a key drawn from the random pool for this process and drawn again after a fork, so a
// child never opens its parent's items. The shared store (2) must be opened by every process of
// the user and by no other user: its key is drawn from the pool for each token cache when the
// first item is sealed and kept in that cache's own mapping, the user's own shared object (mode
// 0600 in the user's 0700 object directory). A rebuild of the cache clears it with the items.
// All key material and plaintext copies are cleared with KvMemSafeClear.

#include <cstdint>

#include "driver/ctx/cache/KvTokCache.h"
#include "driver/ctx/cache/KvTokCacheTrust.h"
#include "driver/ctx/pincache/KvTokPinCache.h"

constexpr uint32_t KV_TOK_SEAL = KV_TOK_ITEM_SEAL;
constexpr uint32_t KV_TOK_PIN_KEY = 32;

// Where a sealed item lives: its 72 enciphered bytes, its seal and what binds it.
struct KvTokPinSlot {
    uint8_t* item;
    uint8_t* seal;
    uint32_t store;
    uint32_t type;
    uint32_t position;             // the application's position, 0..255
    uint8_t* sharedKey = nullptr;  // store 2: the token cache's key (BlkTokenPinSealsTag::key)
};

// Seals a 72-byte plaintext into the slot. An all-zero plaintext is stored as all zero (nothing
// cached). KV_ERR_RANDOM when the pool gives no nonce or key; the IPC secret's error when the
// shared key cannot be had. On an error the slot holds nothing.
uint32_t KvTokPinSeal(const KvTokPinSlot& slot, const uint8_t* plain72);
// Opens the slot into plain72: an empty slot, or one whose tag does not match (changed bytes,
// another process's key, another position), gives 72 zero bytes, as nothing is cached.
uint32_t KvTokPinOpen(const KvTokPinSlot& slot, uint8_t* plain72);

// A secret of the store's key for the slot layer's own keys: HMAC-SHA-256 of a label under the
// key, cut to KV_TOK_PIN_SECRET bytes, so it reveals nothing of the sealing key. Store 2 draws
// the token cache's key when it has none yet. 0, KV_ERR_TOK_BAD_STORE for another store, or
// the pool's or HMAC's error.
uint32_t KvTokPinSecret(uint32_t store, uint8_t* sharedKey, uint8_t* secret);

// A keyed fingerprint of a presented PIN for the application at `position`: HMAC-SHA-256 under
// the shared store's key (drawn when there is none) of a label, the position and the PIN, cut
// to KV_TOK_PIN_MARK bytes. It tells whether two processes of the user hold the same PIN and
// reveals nothing of it to whoever cannot read the key.
constexpr uint32_t KV_TOK_PIN_MARK = 16;
uint32_t KvTokPinMark(uint8_t* sharedKey, uint32_t position, const uint8_t* pin, uint32_t length,
                      uint8_t* mark);

// The shared store's key and seals, 256 applications by two item types, kept in the mapping's
// room after the cache layout. The key is all zero until the first item is sealed.
struct BlkTokenPinSealsTag {
    uint8_t key[KV_TOK_PIN_KEY];
    uint8_t seal[KV_TOK_APPS][2][KV_TOK_SEAL];
};
static_assert(sizeof(BlkTokenShmTag) + sizeof(BlkTokenPinSealsTag) <= KV_TOK_TRUST_OFFSET,
              "shared PIN seals fit the mapping before the witness");
inline BlkTokenPinSealsTag* KvTokPinSeals(BlkTokenShmTag* cache) {
    return reinterpret_cast<BlkTokenPinSealsTag*>(reinterpret_cast<uint8_t*>(cache) +
                                                  sizeof(BlkTokenShmTag));
}
