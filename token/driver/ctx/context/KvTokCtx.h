#pragma once
// The token context: what one process keeps per token (device attribute 261). It numbers the
// process's application sessions (the slot layer's application handles) and container handles,
// keeps the file, session-key and container-key lists and its copies of the change counters,
// and points into the token cache that all processes share (KvTokCache.h).
//
// Used only under the device's lock (KvDevLock). Results: 0 or the KV_ERR_TOK_* codes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ipc/UnixShareMemory.h"
#include "base/KvList.h"
#include "base/KvTokenIds.h"
#include "driver/ctx/cache/KvTokCache.h"

constexpr uint32_t KV_TOK_ATTR_CTX = 261;
constexpr uint32_t KV_TOK_ATTR_DEVREC = 259;
constexpr uint32_t KV_TOK_ATTR_DEVINFO = 256;
constexpr uint32_t KV_TOK_CNT_HANDLE_BASE = 0x8000;
constexpr uint32_t KV_TOK_NO_CNT = 0xFFFF;

struct BlkTokenAppSessTag {
    uint32_t index;
    char name[33];
    uint32_t openCount;  // all ones in the pseudo session
    uint8_t pinItem[KV_TOK_ITEM];
    uint8_t fpItem[KV_TOK_ITEM];
    uint8_t pinSeal[KV_TOK_ITEM_SEAL];
    uint8_t fpSeal[KV_TOK_ITEM_SEAL];
    uint32_t proofs;  // rights bits of the PINs this process verified (KvTokCardState.h)
};

struct BlkTokenCntSessTag {
    uint32_t handle;
    char name[65];
    char appName[33];
};

#pragma pack(push, 1)
struct BlkTokenFileItemTag {
    uint32_t id;
    char name[33];
    char appName[33];
    uint32_t size;
    uint32_t readRights;
    uint32_t writeRights;
};
#pragma pack(pop)
static_assert(sizeof(BlkTokenFileItemTag) == 82, "file item");

struct BlkTokenSKeyItemTag {
    uint32_t keyHandle;
    uint32_t cntHandle;
    uint32_t session;
    uint8_t fields[156];
};
static_assert(sizeof(BlkTokenSKeyItemTag) == 168, "session-key item");

struct BlkTokenCntKeyItemTag {
    uint32_t session;
    uint32_t cntHandle;
    uint32_t keySpec;
    uint8_t filler[276];
};
static_assert(sizeof(BlkTokenCntKeyItemTag) == 288, "container-key item");

struct BlkTokenDevRecTag {
    uint32_t ready;
    uint32_t cleared;
    uint32_t authKind[3];
    uint8_t slotLayer[292];
};
static_assert(sizeof(BlkTokenDevRecTag) == 312, "device record");

struct BlkTokenCtxTag {
    uint32_t deviceId;
    uint32_t editionCode;
    BlkUnixShmTag* shm;
    uint32_t counters[KV_TOK_COUNTERS];
    uint32_t extCmdMode;
    KvList* files;
    KvList* sessionKeys;
    KvList* cntKeys;
    uint32_t flags;
    uint8_t remoteUnblock[64];
    BlkTokenAppSessTag apps[KV_TOK_APPS];
    BlkTokenCntSessTag cnts[KV_TOK_CNTS];
    BlkTokenShmTag* cache;
    BlkTokenPropStoreTag* prop;
};

uint32_t KvTokGetCtx(uint32_t device, BlkTokenCtxTag** out);
uint32_t KvTokCtxOpen(uint32_t device);
// How a context is closed (KvTokCtxClose, the driver's close entry): the device stays and its
// applications are closed on it; the device is gone; or this process lets go of a device whose
// lock another process keeps, releasing only what it holds itself (its mapping of the shared
// cache, its lists), as a process that ended would leave the device.
constexpr uint32_t KV_TOK_CLOSE_KEEP = 0;
constexpr uint32_t KV_TOK_CLOSE_GONE = 1;
constexpr uint32_t KV_TOK_CLOSE_ABANDON = 2;
uint32_t KvTokCtxClose(BlkTokenCtxTag* ctx, uint32_t deviceGone);
uint32_t KvTokDevRecordInit(BlkTokenCtxTag* ctx, const BlkTokenCacheDevInfoTag* info);
uint32_t KvTokGetDevRecord(uint32_t device, BlkTokenDevRecTag** out);
uint32_t KvTokCtxCreateLists(BlkTokenCtxTag* ctx);
void KvTokCtxDestroyLists(BlkTokenCtxTag* ctx);
void KvTokCtxResetLists(BlkTokenCtxTag* ctx);
// Drops this process's cached device information (device attribute 256).
void KvTokDropDevInfo(uint32_t device);

// Application sessions.
uint32_t KvTokGetAppSession(BlkTokenCtxTag* ctx, uint32_t index, bool load,
                            BlkTokenAppSessTag** session, BlkTokenAppRecTag** record);
uint32_t KvTokGetAppSessionRec(BlkTokenCtxTag* ctx, uint32_t index, BlkTokenAppSessTag** session,
                               BlkTokenAppRecTag** record);
uint32_t KvTokGetAppRecord(BlkTokenCtxTag* ctx, uint32_t index, BlkTokenAppRecTag** record);
uint32_t KvTokAppOpenCached(BlkTokenCtxTag* ctx, const char* name, BlkTokenAppSessTag** session,
                            BlkTokenAppRecTag** record);
uint32_t KvTokAppFindByName(BlkTokenCtxTag* ctx, const char* name, BlkTokenAppSessTag** session,
                            BlkTokenAppRecTag** record);
BlkTokenAppSessTag* KvTokAppSessFind(BlkTokenCtxTag* ctx, const char* name);
uint32_t KvTokAppSessionClose(BlkTokenCtxTag* ctx, uint32_t index, uint32_t deviceGone,
                              uint32_t force);
void KvTokAppSessPurge(BlkTokenCtxTag* ctx, BlkTokenAppSessTag* session);
void KvTokAppRecPurge(BlkTokenCtxTag* ctx, BlkTokenAppRecTag* record);
// Drops what the cache read of an application's content (containers, keys, certificates, file
// names, fingerprint lists); the record itself stays.
void KvTokAppForgetContent(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag& record);

// Container sessions.
uint32_t KvTokCntGetByHandle(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, uint32_t handle,
                             BlkTokenCntRecTag** out);
BlkTokenCntSessTag* KvTokCntSessResolve(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app,
                                        uint32_t handle, BlkTokenCntRecTag** record);
BlkTokenCntSessTag* KvTokCntSessAlloc(BlkTokenCtxTag* ctx);
uint32_t KvTokCntFindCached(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, const char* name,
                            BlkTokenCntSessTag** session, BlkTokenCntRecTag** record);
BlkTokenCntSessTag* KvTokCntSessOpenCached(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app,
                                           const char* name, BlkTokenCntRecTag** record);
void KvTokCntPurgeMissing(BlkTokenCtxTag* ctx, uint32_t session, const BlkTokenAppRecTag* app,
                          const uint8_t* names, uint32_t length);

// Files of an application known to the process, by list id (the session index is their class).
struct BlkTokenFileAttrTag;
uint32_t KvTokFileFindCached(BlkTokenCtxTag* ctx, const BlkTokenAppSessTag* session,
                             const BlkTokenAppRecTag* app, const char* name, uint32_t* id);
uint32_t KvTokFileInfoCached(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, uint32_t id,
                             BlkTokenFileAttrTag* out);
uint32_t KvTokFileDeleteCached(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, uint32_t id);
// The application's file names as the token lists them (names ending in NUL, then an empty one;
// nothing when the token says it holds no files), kept in the shared cache from the first listing
// until the token's content changes.
constexpr uint32_t KV_TOK_FILE_LIST_ROOM = 16897;
uint32_t KvTokFileNames(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app,
                        std::vector<uint8_t>* names);
// Whether the application's file list is known and lacks the name (a field of `width` bytes).
bool KvTokFileNotListed(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, const char* name,
                        size_t width);
// Drops every application's kept file list.
void KvTokFileNamesForget(BlkTokenCtxTag* ctx);
// The application's file names as a multi-string by the output-buffer rule: with objectFiles 1
// only the data-object files ("KVOBJ..."), with 0 all others. No files: length 0, result 0.
uint32_t KvTokFileListFiltered(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app,
                               uint32_t objectFiles, uint8_t* buffer, uint32_t* length);

// Lists.
uint32_t KvTokNewListId(const uint32_t* classWord, const KvList* list, void* item);
uint32_t KvTokCntGetPubKey(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle,
                           const BlkTokenCntRecTag* record, KvKeySpec keySpec, BlkAsymKeyTag* out);
