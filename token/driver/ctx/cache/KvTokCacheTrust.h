#pragma once
// Whether a user's token cache is still true of the token.
//
// The cache lives in the user's own object directory: only the user's processes write it and
// move its change counters. Every other host session that reaches the token (another user, root,
// the user in a sandbox with a /dev/shm of its own) has a cache of its own, and the token is all
// they share: such a session may close an application this cache holds open (the card then forgets
// it and its verified PINs), delete or re-create applications, add or remove containers,
// certificates, files and key objects, and none of it moves this user's counters.
//
// The card keeps no change counter, so the cache keeps a witness: what the token answered, when
// this user's processes last knew the cache true of it, to 80 04 (device information: label,
// space, which files, certificates and key objects use), and per application the cache holds
// open to 80 26 (open by name: its id; the open is idempotent on the card and reopens an
// application another session closed) and 80 46 (its container names). Within a hold of the
// device lock the device layer keeps the token's interface claimed, so nothing else reaches the
// token meanwhile: the witness stays true for the hold, and the hold's own changes are put into it
// before the claim is given back.
//
// The rule: the cache is trusted, without a command, while its witness was confirmed against the
// token at most KV_TOK_FRESH_MS ago, holds every change this user made, and the token is at the
// attachment the cache was built for. Otherwise it is checked (KvTokCacheCheck) before it serves
// anything; a difference means another host session changed the token, and what the cache read
// from the token goes. All under the device lock, but KvTokCacheTrusted.

#include <cstdint>

#include "driver/ctx/cache/KvTokCache.h"
#include "driver/device/KvApduDevice.h"

constexpr uint32_t KV_TOK_WITNESS_INFO = 16;  // digest of the device information
constexpr uint32_t KV_TOK_WITNESS_CNTS = 8;   // digest of an application's container names

// The witness, kept in the mapping's room past the cache's layout, just before the attachment
// record (the shared PIN store's seals come first, KvTokPinSeal.h).
struct BlkTokenWitnessAppTag {
    uint32_t appId;  // the application the digest was taken for; 0 (no application's id): none
    uint8_t cntDigest[KV_TOK_WITNESS_CNTS];
};

struct BlkTokenTrustTag {
    uint64_t confirmedAt;   // monotonic ms of the last confirmation; 0: never
    uint64_t outdatedPid;   // the process and hold that changed the token since the witness was
    uint64_t outdatedHold;  // taken (KvTokCacheOutdate); hold 0: none
    uint32_t total;         // the total change counter the witness belongs to
    uint32_t devInfoKnown;
    uint8_t devInfo[KV_TOK_WITNESS_INFO];
    BlkTokenWitnessAppTag apps[KV_TOK_PSEUDO_APP];  // by application record
};
constexpr uint32_t KV_TOK_TRUST_OFFSET =
    KV_TOK_SHM_SIZE - sizeof(BlkTokenAttachTag) - sizeof(BlkTokenTrustTag);
static_assert(KV_TOK_TRUST_OFFSET % alignof(BlkTokenTrustTag) == 0, "witness alignment");

inline BlkTokenTrustTag* KvTokCacheTrustRecord(BlkTokenShmTag* cache) {
    return reinterpret_cast<BlkTokenTrustTag*>(reinterpret_cast<uint8_t*>(cache) +
                                               KV_TOK_TRUST_OFFSET);
}

// Whether the cache is true of the token without asking it. Safe without the device lock (the
// kept-key fast path): a hold's own changes then count against it.
bool KvTokCacheTrusted(const BlkTokenCtxTag* ctx);

// How a check finds the device information: asked anew, or as this process just read it.
enum class EnTokDevInfo { kAsk, kJustRead };

// Asks the token for the witness and compares. Equal: the cache is confirmed now. Different (or no
// witness to compare with): another host session changed the token; everything the cache read
// from it is dropped (applications reload at their next use, containers, keys, certificates,
// fingerprint lists and device information go), the content counter advances so that the user's
// other processes drop what they keep, and the new answers become the witness. A failing command
// is returned and leaves the cache unconfirmed.
uint32_t KvTokCacheCheck(BlkTokenCtxTag* ctx, EnTokDevInfo devInfo);

// A cache just (re)built from the token: the device information it was built from is the
// witness, no container list is known yet, confirmed now.
void KvTokCacheTrustBuilt(BlkTokenCtxTag* ctx);

// The token was changed by this process under its current hold: the witness is out of date until
// the hold puts the change into it (KvTokCacheTrustHoldEnd).
void KvTokCacheOutdate(BlkTokenCtxTag* ctx);
// At the end of a hold, still under its claim: a witness this hold outdated is read again.
uint32_t KvTokCacheTrustHoldEnd(BlkTokenCtxTag* ctx);

// An application's container names as the token just listed them (80 46): true when they differ
// from the witness's, a change another host session made that the listing noticed. The names
// become the witness's.
bool KvTokCacheNoteCntList(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, const uint8_t* names,
                           uint32_t length);

// Opens again (80 26) an application the cache keeps closed (KV_TOK_APP_CLOSED), counting this
// process in, and keeps what the cache read of its content only when the token shows it as it was
// closed: the same application (id and open answer) with the container names of the witness
// (80 46). Otherwise that content goes and the content counter advances. A failing open drops the
// record and is returned.
uint32_t KvTokCacheReopenApp(BlkTokenCtxTag* ctx, BlkTokenAppRecTag* record);

// After a failed run of an entry's work: whether `rc` shows that the token lost an application
// this cache holds open (6A88), in which case the cache is checked at once (the check reopens the
// applications and drops what changed) and the work may run once more (KvTokCtxGuard::Run).
bool KvTokCacheRecovered(BlkTokenCtxTag* ctx, uint32_t rc);
