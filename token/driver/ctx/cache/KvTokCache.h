#pragma once
// The token cache shared by every process that uses one token: a named shared-memory object
// "VEVAZAZ_630_<serial in hex>" that holds what the driver learned from the token (device
// information, open applications with their PIN figures, containers with public keys,
// fingerprint lists, and the property store of certificates and key objects), and the change
// counters by which a process learns what other processes changed.
//
// Cross-process format, host byte order, fixed offsets (pinned below). All access happens under
// the device's named mutex (KvDevLock), which the slot layer holds around every driver call.
//
// Nothing read from the mapping is trusted: names are bounded by their fields, counts and
// lengths by what their arrays and the mapping can hold, so a corrupt or hostile cache gives
// wrong answers at worst, never reads or writes outside the mapping.
//
// This folder holds the layout and what needs nothing of a process's token context. The functions
// declared here that work through a context (attaching, change counters, the shared records, and
// the trust rule of KvTokCacheTrust.h) are defined beside the context (ctx/context), which holds
// the cache and which nothing here includes.

#include <cstddef>
#include <cstdint>

#include "platform/base/KvResult.h"
#include "base/KvTokenIds.h"
#include "driver/apdu/KvApdu.h"
#include "driver/key/KvApduKeyTypes.h"

constexpr uint32_t KV_TOK_SHM_SIZE = 0x78000;
constexpr uint32_t KV_TOK_CACHE_IMAGE = 344960;  // header and records, built locally and copied
constexpr uint32_t KV_TOK_PROP_OFFSET = KV_TOK_CACHE_IMAGE;
constexpr uint32_t KV_TOK_PROP_MAX = 0x1FFFC;
constexpr uint32_t KV_TOK_APPS = 256;
constexpr uint32_t KV_TOK_CNTS = 128;
constexpr uint32_t KV_TOK_FPS = 16;
constexpr uint32_t KV_TOK_PSEUDO_APP = 255;  // the device-level record and session
constexpr uint32_t KV_TOK_NO_ID = 0xFFFF;
constexpr uint32_t KV_TOK_ITEM = 72;       // a cached PIN or fingerprint item
constexpr uint32_t KV_TOK_ITEM_SEAL = 24;  // the nonce and tag kept beside a cached item
constexpr uint64_t KV_TOK_NEVER = ~0ull;
constexpr uint64_t KV_TOK_FRESH_MS = 800;

// Header state words.
constexpr uint32_t KV_TOK_STATE_BUILT = 2;
// Set while a process rebuilds; a holder that dies leaves it, and the next opener rebuilds.
constexpr uint32_t KV_TOK_STATE_BUILDING = 1;

// Header flags.
constexpr uint32_t KV_TOK_HDR_PROP_VALID = 0x1;
constexpr uint32_t KV_TOK_DEVINFO_VALID = 0x1;

// Change bits and the counters behind them.
constexpr uint32_t KV_TOK_CHG_RESET = 0x04;
constexpr uint32_t KV_TOK_CHG_TOKEN = 0x08;
constexpr uint32_t KV_TOK_CHG_CONTENT = 0x10;
constexpr uint32_t KV_TOK_CHG_PIN = 0x20;
constexpr uint32_t KV_TOK_CHG_200 = 0x200;
constexpr uint32_t KV_TOK_CHG_400 = 0x400;
// Counter positions, in header order; the last is the total.
enum EnTokCounter : uint32_t {
    KV_TOK_CNT_CONTENT = 0,
    KV_TOK_CNT_TOKEN,
    KV_TOK_CNT_PIN,
    KV_TOK_CNT_200,
    KV_TOK_CNT_400,
    KV_TOK_CNT_TOTAL,
    KV_TOK_COUNTERS,
};

// Application record state flags.
constexpr uint32_t KV_TOK_APP_PIN_FIGURES = 0x1;
constexpr uint32_t KV_TOK_APP_FP_FIGURES = 0x2;
constexpr uint32_t KV_TOK_APP_RELOAD = 0x4;
// The last process closed it on the card (which forgot its verified PINs); its containers, keys,
// certificates and file names stay for the next process, which confirms them against the token
// when it opens the application (KvTokCacheReopenApp).
constexpr uint32_t KV_TOK_APP_CLOSED = 0x8;

// Container record state flags.
constexpr uint32_t KV_TOK_CNT_LOADED = 0x01;
constexpr uint32_t KV_TOK_CNT_SIGN_PUB = 0x02;
constexpr uint32_t KV_TOK_CNT_EXCH_PUB = 0x04;
constexpr uint32_t KV_TOK_CNT_SIGN_CERT = 0x08;
constexpr uint32_t KV_TOK_CNT_EXCH_CERT = 0x10;

#pragma pack(push, 1)
struct BlkTokenCacheDevInfoTag {
    uint32_t byte198;
    uint32_t byte199;
    uint32_t devVersion;  // device-information byte 196
    uint32_t byte197;
    char manufacturer[64];
    uint32_t manufacturerLen;
    char issuer[64];
    uint32_t issuerLen;
    char label[32];
    uint32_t labelLen;
    uint8_t serial[32];
    uint32_t serialLen;
    uint32_t symmCaps;
    uint32_t asymCaps;
    uint32_t hashCaps;
    uint32_t devAuthAlg;
    uint32_t totalSpace;
    uint32_t freeSpace;
    uint32_t transferLimit;
    uint32_t authKind;  // 1, 2, or 4 for a fingerprint token
    uint32_t devValue;
    uint32_t appDefault1;  // all ones: unset
    uint32_t appDefault2;
    uint32_t appDefaultWord;
    uint8_t zero[64];
    uint32_t serialTextLen;
    char serialText[33];
    uint8_t pad[3];
};

struct BlkTokenAppRecTag {
    uint32_t appId;
    char name[33];
    uint32_t state;
    uint32_t openFirstWord;
    uint8_t openByte4;
    uint8_t openByte5;
    uint16_t openWord6;
    uint32_t pinMax;
    uint32_t pinRemaining;
    uint32_t pinDefault;
    uint8_t pinItem[KV_TOK_ITEM];
    uint32_t fpMax;
    uint32_t fpRemaining;
    uint32_t fpDefault;
    uint8_t fpItem[KV_TOK_ITEM];
    uint32_t longOpen;
    uint32_t extraValue;
    uint32_t openCount;  // over all processes; all ones in the pseudo record
    // 1 while a process of the user may hold a PIN it verified on the application: it holds the
    // cache's mark of the record's position (KvTokCardState.h).
    uint8_t proven;
    uint8_t pad[2];
};

// One key side of a container.
struct BlkTokenCntSideTag {
    uint8_t pubPresent;
    uint8_t privPresent;
    uint8_t certPresent;
    uint16_t keyLen;    // bytes
    uint8_t algorithm;  // 1 SM2, 0 RSA
    uint16_t zero;
    uint32_t certLen;
    uint32_t certObjSize;
    uint32_t pubObjSize;
    uint32_t privObjSize;
    BlkTokPubKeyTag pubKey;
};

constexpr uint32_t KV_TOK_SIDE_SIGN = 0;
constexpr uint32_t KV_TOK_SIDE_EXCH = 1;

struct BlkTokenCntRecTag {
    uint32_t appId;
    uint32_t cntId;
    char name[65];
    uint32_t state;
    BlkTokenCntSideTag side[2];  // signing, then exchange
    uint8_t pad[3];
};

// The side of a container record that holds a key pair's parts.
inline BlkTokenCntSideTag& KvTokCntSide(BlkTokenCntRecTag* record, KvKeySpec keySpec) {
    return record->side[KvKeySpecSigning(keySpec) ? KV_TOK_SIDE_SIGN : KV_TOK_SIDE_EXCH];
}
inline const BlkTokenCntSideTag& KvTokCntSide(const BlkTokenCntRecTag* record, KvKeySpec keySpec) {
    return record->side[KvKeySpecSigning(keySpec) ? KV_TOK_SIDE_SIGN : KV_TOK_SIDE_EXCH];
}

struct BlkTokenFpRecTag {
    uint32_t appId;
    char name[33];
    uint8_t type;
    uint8_t count;
    uint8_t entries[10][18];
    uint8_t pad;
};

struct BlkTokenPropStoreTag {
    uint32_t used;
    uint8_t data[KV_TOK_PROP_MAX];
};

struct BlkTokenShmTag {
    uint32_t size;
    uint32_t state;
    uint32_t flags;
    uint32_t deviceId;
    uint64_t lastUse;
    uint64_t pid;
    uint64_t resetWord;
    uint32_t counters[KV_TOK_COUNTERS];
    uint32_t propOffset;
    uint32_t devInfoFlags;
    BlkTokenCacheDevInfoTag devInfo;
    BlkTokenAppRecTag apps[KV_TOK_APPS];
    BlkTokenCntRecTag cnts[KV_TOK_CNTS];
    BlkTokenFpRecTag fps[KV_TOK_FPS];
    BlkTokenPropStoreTag prop;
};
#pragma pack(pop)

static_assert(sizeof(BlkTokenCacheDevInfoTag) == 376, "cached device information");
static_assert(offsetof(BlkTokenCacheDevInfoTag, symmCaps) == 224, "cached device information");
static_assert(offsetof(BlkTokenCacheDevInfoTag, serialText) == 340, "cached device information");
static_assert(sizeof(BlkTokenAppRecTag) == 232, "application record");
static_assert(offsetof(BlkTokenAppRecTag, pinItem) == 61, "application record");
static_assert(offsetof(BlkTokenAppRecTag, fpItem) == 145, "application record");
static_assert(offsetof(BlkTokenAppRecTag, openCount) == 225, "application record");
static_assert(sizeof(BlkTokenCntSideTag) == 1060, "container side");
static_assert(sizeof(BlkTokenCntRecTag) == 2200, "container record");
static_assert(offsetof(BlkTokenCntRecTag, side[1]) == 1137, "container record");
static_assert(offsetof(BlkTokenCntRecTag, side[1].pubKey) == 1161, "container record");
static_assert(sizeof(BlkTokenFpRecTag) == 220, "fingerprint record");
static_assert(offsetof(BlkTokenShmTag, counters) == 40, "cache header");
static_assert(offsetof(BlkTokenShmTag, devInfo) == 72, "cache header");
static_assert(offsetof(BlkTokenShmTag, apps) == 448, "cache layout");
static_assert(offsetof(BlkTokenShmTag, cnts) == 59840, "cache layout");
static_assert(offsetof(BlkTokenShmTag, fps) == 341440, "cache layout");
static_assert(offsetof(BlkTokenShmTag, prop) == KV_TOK_CACHE_IMAGE, "cache layout");
static_assert(sizeof(BlkTokenShmTag) <= KV_TOK_SHM_SIZE, "cache size");

// Which plugging-in of the token the cache's content was read from (KvDevAttachment), kept in
// the mapping's last bytes, past the layout above. A token that was unplugged forgot what it had
// open (applications, verified PINs) while the cache, kept fresh by other processes, still says
// they are open: a cache of another attachment is rebuilt at the next open.
struct BlkTokenAttachTag {
    uint32_t attachment;
    uint32_t known;  // 1 once an attachment was recorded
};
static_assert(sizeof(BlkTokenShmTag) + sizeof(BlkTokenAttachTag) <= KV_TOK_SHM_SIZE,
              "attachment record fits the mapping");
inline BlkTokenAttachTag* KvTokCacheAttachRecord(BlkTokenShmTag* cache) {
    return reinterpret_cast<BlkTokenAttachTag*>(reinterpret_cast<uint8_t*>(cache) +
                                                KV_TOK_SHM_SIZE - sizeof(BlkTokenAttachTag));
}

struct BlkTokenCtxTag;

// Bounded names: a field that holds no NUL counts as its whole width.
size_t KvTokFieldLen(const char* field, size_t width);
bool KvTokFieldEq(const char* field, size_t width, const char* name);
// Whether a name list as the token answers it (names ending in NUL, an empty name or the end
// closing it) holds the field's name.
bool KvTokNameListed(const uint8_t* names, uint32_t length, const char* field, size_t width);
// Copies name into a field of `width` bytes, cut to width - 1 and NUL-filled.
void KvTokFieldSet(char* field, size_t width, const char* name);

// "VEVAZAZ_630_%s" (type 2) or "DUVIRIRI_630_%s" (type 1) of the serial as upper-case hex; the
// buffer is cleared first. Other types: KV_ERR_NOT_SUPPORTED.
uint32_t KvTokCacheName(uint32_t tokenType, const uint8_t* serial, uint32_t serialLen, char* buffer,
                        uint32_t size);
void KvTokStampTime(uint64_t* lastUse, uint64_t* pid);
void KvTokCacheTouch(BlkTokenShmTag* header);
uint32_t KvTokCacheCheckReset(uint64_t* resetWord);

// The cached device information of an image, built (80 04 and the serial hook) when the image's
// flag says it is not there yet.
uint32_t KvTokConvertDevInfo(uint32_t device, BlkTokenShmTag* image, BlkTokenCacheDevInfoTag** out);
// The serial text of the edition (KvTokenHooks slot 1), asked with a 33-byte buffer.
uint32_t KvTokCacheSerialText(uint32_t device, char* text33, uint32_t* length);

// Opens or creates the cache named after the image's serial and reuses its content when it was
// built for this device at this attachment, otherwise keeps the application records and counters
// and rebuilds the rest (the image's header and application records go in). Sets the context's
// shared-memory handle and its image and property-store pointers. A created object that the
// rest of the attach cannot use is closed again. *reused: the content stood as it was (and is to
// be checked against the token, KvTokCacheTrust.h); a rebuilt one is the token's own answers.
uint32_t KvTokCacheAttach(BlkTokenCtxTag* ctx, BlkTokenShmTag* image, bool* reused);
// The first step of a rebuild: marks the shared header so that no one trusts its content
// until the rebuild is complete.
void KvTokCacheBeginRebuild(BlkTokenShmTag* shared);
void KvTokAdoptCacheImage(BlkTokenCtxTag* ctx, const BlkTokenShmTag* image);
// Copies a locally built image over the shared one (the property store stays), the header
// marked unbuilt until the copy is complete; the image's state word is overwritten.
void KvTokCacheReplaceImage(BlkTokenCtxTag* ctx, BlkTokenShmTag* image);
// Drops what the cache read from the token but the application names (which reload at their
// next use, their PIN figures and shared PIN items gone): containers, keys, certificates, key
// objects, fingerprint lists, device information.
void KvTokCacheForgetRead(BlkTokenCtxTag* ctx);
// On each acquisition: a header left unbuilt (its rebuilder died) is repaired in place, keeping
// only the application names; answers KV_TOK_CHG_RESET then, else 0.
uint32_t KvTokCacheRepair(BlkTokenCtxTag* ctx);

// Applications (shared records).
uint32_t KvTokAppLoad(uint32_t device, const char* name, BlkTokenAppRecTag* record);
uint32_t KvTokAppPinInfoCached(uint32_t device, BlkTokenAppRecTag* record, uint32_t pinType,
                               uint32_t* remaining, uint32_t* maximum, uint32_t* defaultFlag);
BlkTokenAppRecTag* KvTokAppRecFind(BlkTokenCtxTag* ctx, const char* name);
BlkTokenAppRecTag* KvTokAppRecAlloc(BlkTokenCtxTag* ctx);
// Drops a record's PIN and fingerprint figures and cached items; its state becomes `state`.
void KvTokAppForgetPins(BlkTokenAppRecTag* record, uint32_t state);
void KvTokResetAppPinStates(BlkTokenShmTag* shared);
// Store 1: the item of the type in all session records of the process; store 2: in all shared
// application records. Type 1 user PIN, 6 fingerprint.
void KvTokClearCachedPins(BlkTokenCtxTag* ctx, uint32_t type, uint32_t store);
void KvTokResetSharedCnts(BlkTokenCtxTag* ctx);
uint32_t KvTokNotePinChange(BlkTokenCtxTag* ctx, BlkTokenAppRecTag* record);

// Containers (shared records).
BlkTokenCntRecTag* KvTokCntRecFind(BlkTokenCtxTag* ctx, uint32_t appId, const char* name,
                                   bool load);
BlkTokenCntRecTag* KvTokCntRecAlloc(BlkTokenCtxTag* ctx);
uint32_t KvTokCntCacheLoad(BlkTokenCtxTag* ctx, uint32_t appId, const char* name,
                           BlkTokenCntRecTag* record);
// Drops the certificate and key-object items of a container side, or of both (keySpec 0).
void KvTokCntPropDrop(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t cntId, uint32_t keySpec);
// Forgets what the cache read of a container that the token no longer holds as read (its
// record, certificates and key objects): the next use loads it from the token again, and the
// content counter advances so that the user's other processes drop what they keep of it.
void KvTokCntRecForget(BlkTokenCtxTag* ctx, BlkTokenCntRecTag* record);

// Fingerprint figures and lists (type byte 1: the user's fingerprints, the ones cached).
uint32_t KvTokFpPinInfoCached(uint32_t device, BlkTokenAppRecTag* record, uint8_t type,
                              uint32_t* remaining, uint32_t* maximum, uint32_t* defaultFlag);
uint32_t KvTokFpListLoad(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* record, uint8_t type,
                         BlkTokenFpRecTag* out);
void KvTokFpListForget(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* record);

// Change counters.
void KvTokBumpChangeCounters(BlkTokenCtxTag* ctx, uint32_t bits);
// After a change to the token's content (applications, containers, files, objects) whose result
// is rc: on success the content counter advances, so that every process (this one's other faces
// included) drops what it keeps of the token's content at its next acquisition. Gives rc.
uint32_t KvTokContentChanged(BlkTokenCtxTag* ctx, uint32_t rc);
// The bits of counters other processes advanced since this process last asked; the shared
// values become the process's copies.
uint32_t KvTokCacheGetChanges(BlkTokenCtxTag* ctx);
// Whether KvTokCacheGetChanges would find nothing to report (no counter advanced, the cache
// whole), read without the device lock: a change that another process finished before the call
// is seen; one made meanwhile may not be, as if it came just after.
bool KvTokCacheUnchanged(const BlkTokenCtxTag* ctx);
void KvTokCacheApplyChanges(BlkTokenCtxTag* ctx, uint32_t bits);
