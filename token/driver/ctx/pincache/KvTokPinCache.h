#pragma once
// The PIN cache entries: opaque 72-byte items that the slot layer prepares (user PIN, type 1;
// user fingerprint credential, type 6). They are stored per application either in this
// process's session record (store 1) or in the application's record of the shared cache
// (store 2, the user's own shared-memory object), as the edition profile's PIN cache mode says.
// An all-zero item means nothing is cached.
//
// Neither store ever holds an item as given: each is enciphered and authenticated here
// (KvTokPinSeal.h) under a random key of this process (store 1) or of this token cache, kept in
// the user's own shared object (store 2). A get
// of an item that does not authenticate (changed bytes, another process's or user's key) answers
// 72 zero bytes, nothing cached, never the garbage. Items and keys are cleared with
// KvMemSafeClear, never just dropped.

#include <cstdint>

constexpr uint32_t KV_TOK_ITEM_USER_PIN = 1;
constexpr uint32_t KV_TOK_ITEM_USER_FP = 6;
constexpr uint32_t KV_TOK_STORE_SESSION = 1;
constexpr uint32_t KV_TOK_STORE_SHARED = 2;
constexpr uint32_t KV_TOK_PIN_SECRET = 16;

uint32_t KvTokCachePinGet(uint32_t device, uint32_t session, uint32_t type, uint32_t store,
                          uint8_t* item72);
uint32_t KvTokCachePinSet(uint32_t device, uint32_t session, uint32_t type, const uint8_t* item72);
uint32_t KvTokCachePinClr(uint32_t device, uint32_t session, uint32_t type);
uint32_t KvTokCachePinClrAll(uint32_t device, uint32_t type, uint32_t store);
uint32_t KvTokCachePinReset(uint32_t device, uint32_t session, uint32_t type);

// The slot layer keys the records it hands over with a secret of the store's key (never with
// anything built into the library): KV_TOK_PIN_SECRET bytes, the same for every process of the
// user on this token cache (store 2) or for this process (store 1). Store 2 draws the cache's
// key when it has none. Another store: KV_ERR_TOK_BAD_STORE.
uint32_t KvTokPinCacheSecret(uint32_t device, uint32_t store, uint8_t* secret);
