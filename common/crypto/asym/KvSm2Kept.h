#pragma once
// What the process keeps for SM2 between calls:
//  - fresh scalars with their points k G, made ahead in batches that share one inversion and
//    one request to the random pool: the nonces of signatures and encryptions, and new key
//    pairs, each taken once;
//  - for each private key that signs (by d): (1 + d)^-1, its public key and Z of the default
//    ID, so that a signature with a kept key comes down to taking a nonce and a few products
//    modulo n.
//
// Everything kept is secret. It lives in memory that a forked child finds zeroed
// (KvForkWipedAlloc), and a fork handler clears it as well, so a child never uses its
// parent's nonces or keys; where the kernel does not wipe, the process id is compared on each
// use. A value is wiped as it is taken out; KvSm2KeptRelease wipes a key's state, and when
// every key slot is taken the key used longest ago gives up its slot, wiped. Everything that
// depends on d or on a scalar runs in time independent of them; which slot holds a key, and
// how many scalars are ready, is not secret.
//
// The functions take a context for which KvSm2CanKeep holds; keys outside [1, n - 2] are never
// kept.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "crypto/asym/KvEcc.h"

// Whether state can be kept for SM2 on this context: it needs the curve's own arithmetic,
// which the SM2 curve always has unless memory was short when it was set up.
inline bool KvSm2CanKeep(const BlkEccCtxTag* ctx) {
    return ctx->id == KV_ASYM_SM2 && ctx->fast != nullptr && ctx->hasOrderMont;
}

// A fresh scalar k in [1, n - 1] and k G (x || y): KV_OK, or KV_ERR_RANDOM when the pool has
// no entropy. When none is ready, a batch is made: one scalar for the first request of a
// process, twice as many each time the last batch ran out, up to KV_EC_FAST_MAX_BATCH; so a
// process that draws once pays no more than before, one that keeps drawing shares the costs.
uint32_t KvSm2TakeFresh(BlkEccCtxTag* ctx, uint8_t* k, uint8_t* point);
// r || s over e with d, which the caller checked (EccGoodPrivateKey): KV_OK, KV_ERR_RANDOM
// when the pool has no entropy, KV_ERR_INVALID_DATA when no usable nonce came.
uint32_t KvSm2KeptSign(BlkEccCtxTag* ctx, const uint8_t* d, const uint8_t* e, uint8_t* sig);
// Q = d G as x || y; KV_ERR_INVALID_DATA at infinity.
uint32_t KvSm2KeptPubKey(BlkEccCtxTag* ctx, const uint8_t* d, uint8_t* pub);
// e = SM3(Z || message) for a signature with d, Z of the public key pub (x || y) and the
// default ID; the code of the point check when pub is off the curve.
uint32_t KvSm2KeptDigest(BlkEccCtxTag* ctx, const uint8_t* d, const uint8_t* pub,
                         const uint8_t* msg, uint32_t len, uint8_t* e);
// KvSm3Hash(1, key, ...) for a signature with the SM2 key record: SM3(Z || message) with Z of
// the record's public key, kept for its d. 32, or 0 as KvSm3Hash.
uint32_t KvSm2KeptSm3Hash(const BlkAsymKeyTag* key, const uint8_t* msg, int32_t len, uint8_t* out);
// Wipes what the process keeps for d, if anything.
void KvSm2KeptRelease(const uint8_t* d);

// For tests: the slot that holds d (-1 when none), whether every byte of a slot is zero, and
// how many fresh scalars are ready.
int KvSm2KeptSlotForTest(const uint8_t* d);
bool KvSm2KeptSlotIsZeroForTest(int slot);
uint32_t KvSm2FreshReadyForTest();
