#pragma once
// Driver entries on applications and containers. Sessions are the process's application
// sessions (KvTokCtx.h); container handles are 0x8000 + the process's container entry. What a
// container holds is answered from the shared cache where it can be; every creation or deletion
// advances the content counter (0x10) so that other processes drop their view.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"

// The application information record.
#pragma pack(push, 1)
struct BlkTokenAppInfoTag {
    uint32_t zero;
    uint32_t length;  // 49
    char name[33];
    uint32_t longOpen;
    uint32_t extraValue;
};
// The container information record.
struct BlkTokenCntSideInfoTag {
    uint32_t keyFlags;   // bit 0 public key, bit 1 private key, bit 2 certificate
    uint32_t algorithm;  // 0 RSA, 1 SM2
    uint32_t bits;
    uint32_t certLen;
    uint32_t pubObjSize;
    uint32_t privObjSize;
    uint32_t certObjSize;
};
struct BlkTokenCntInfoOutTag {
    char name[65];
    uint32_t nameLen;
    uint8_t zero;
    BlkTokenCntSideInfoTag sign;
    BlkTokenCntSideInfoTag exch;
};
#pragma pack(pop)
static_assert(sizeof(BlkTokenAppInfoTag) == 49, "application information record");

// The default application's parameters from the edition profile.
struct BlkTokenDefaultAppTag {
    char name[33];
    uint8_t userPin[64];
    uint32_t userPinLen;
    uint32_t userPinMin;
    uint32_t userPinMax;
    uint32_t userTries;  // 6
    uint8_t adminPin[64];
    uint32_t adminPinLen;
    uint32_t adminPinMin;
    uint32_t adminPinMax;
    uint32_t adminTries;    // 14
    uint32_t createRights;  // 0x11
    uint8_t pad[56];
};
static_assert(sizeof(BlkTokenDefaultAppTag) == 256, "default application parameters");

// KvTokCntDelete flags.
constexpr uint32_t KV_TOK_DEL_EXCH = 0x01;
constexpr uint32_t KV_TOK_DEL_SIGN = 0x02;
constexpr uint32_t KV_TOK_DEL_CERT = 0x10;
constexpr uint32_t KV_TOK_DEL_KEY_PAIR = 0x20;
constexpr uint32_t KV_TOK_DEL_PUB_OBJ = 0x1000;
constexpr uint32_t KV_TOK_DEL_PRIV_OBJ = 0x2000;
constexpr uint32_t KV_TOK_DEL_ALL = 0x33;

uint32_t KvTokAppCreate(uint32_t device, const char* name, const uint8_t* adminPin,
                        uint32_t adminLen, uint32_t adminTries, const uint8_t* userPin,
                        uint32_t userLen, uint32_t userTries, uint32_t rights, uint32_t* session);
uint32_t KvTokAppEnum(uint32_t device, uint8_t* out, uint32_t* outLen);
uint32_t KvTokAppDelete(uint32_t device, const char* name);
uint32_t KvTokAppOpen(uint32_t device, const char* name, uint32_t* session);
uint32_t KvTokAppGetId(uint32_t device, uint32_t session, uint32_t* appId);
uint32_t KvTokAppClose(uint32_t device, uint32_t session);
uint32_t KvTokClearSecureState(uint32_t device, uint32_t session);
uint32_t KvTokAppGetInfo(uint32_t device, uint32_t session, BlkTokenAppInfoTag* out);

// The edition's hook (KvTokenHooks slot 11) when it has one, else built from the profile; the
// record holds the default PINs and is the caller's to clear.
uint32_t KvTokGetDefaultAppParam(uint32_t device, BlkTokenDefaultAppTag* out);

uint32_t KvTokCntGetId(uint32_t device, uint32_t session, uint32_t handle, uint32_t* cntId);
uint32_t KvTokCntList(uint32_t device, uint32_t session, uint32_t* handles, uint32_t* count);
uint32_t KvTokCntListName(uint32_t device, uint32_t session, uint8_t* out, uint32_t* outLen);
uint32_t KvTokCntFind(uint32_t device, uint32_t session, const char* name, uint32_t* handle);
uint32_t KvTokCntCreate(uint32_t device, uint32_t session, const char* name, uint32_t* handle);
uint32_t KvTokCntDelete(uint32_t device, uint32_t session, uint32_t handle, uint32_t flags);
uint32_t KvTokCntWriteCert(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                           const uint8_t* cert, uint32_t length);
uint32_t KvTokCntReadCert(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                          uint8_t* out, uint32_t* outLen);
uint32_t KvTokCntGetInfo(uint32_t device, uint32_t session, uint32_t handle,
                         BlkTokenCntInfoOutTag* out);
uint32_t KvTokCntReadPubKey(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                            BlkAsymKeyTag* out);
uint32_t KvTokCntGetKeyUsage(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                             uint32_t* usage);
