// This edition's hook tables; the slot contracts are in KvHooks.h.

#include "KvHooks.h"

// The token driver's edition hooks. Weak, so that the base layer links without the driver; in
// the token library, which holds the driver, they are always present.
__attribute__((weak)) uint32_t KvEdGetSerialNumber(uint32_t, uint8_t*, uint32_t*);
__attribute__((weak)) uint32_t KvEdGetRandom(uint32_t, uint32_t, uint8_t*, uint32_t);
__attribute__((weak)) uint32_t KvEdCopyOut(uint32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t*);
__attribute__((weak)) uint32_t KvEdBuildVerifyPinApdu(uint32_t, uint32_t, uint32_t, const uint8_t*,
                                                      uint32_t, uint8_t*, uint32_t*);
__attribute__((weak)) uint32_t KvEdGetProfilePair(uint32_t, uint32_t, uint32_t*, uint32_t*);
__attribute__((weak)) uint32_t KvEdUiCountdown(uint32_t, uint32_t, tagBlkUiParam*);
__attribute__((weak)) uint32_t KvFillTokenDriverOps(BlkTokenFuncListTag* table);
__attribute__((weak)) uint32_t KvEdBuildChangePinApdu(uint32_t, uint32_t, uint32_t, const uint8_t*,
                                                      uint32_t, const uint8_t*, uint32_t, uint8_t*,
                                                      uint32_t*);

// The edition's fillers (KvEditionHooks.h). Weak, so that the base layer links without the
// layers they call; a program gets them by linking KvEdition.
__attribute__((weak)) uint32_t KvEdRawTransmit(uint32_t, const uint8_t*, uint32_t, uint8_t*,
                                               uint32_t*);
__attribute__((weak)) uint32_t KvEdRefreshHook(uint32_t, const void*, uint8_t*, uint32_t*);
__attribute__((weak)) uint32_t KvEdCreateAppValues(uint32_t, const char*, uint32_t*, uint32_t*);
__attribute__((weak)) uint32_t KvEdSkfKeyGenPreHook(uint32_t, uint32_t, uint32_t, uint32_t,
                                                    uint32_t, uint32_t, uint32_t*);
__attribute__((weak))
uint32_t KvEdSkfSignPreHook(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
__attribute__((weak)) uint32_t KvEdSkfLoginCheck(uint32_t, uint32_t, uint32_t);
__attribute__((weak)) uint32_t KvEdSkfOverrideError(const char*, uint32_t, uint32_t*);
__attribute__((weak)) uint32_t KvEdCheckWaitEventArgs(char*, uint32_t*, uint32_t*);
__attribute__((weak)) uint32_t KvEdCheckEccKeyAlg(void*, uint32_t);
__attribute__((weak)) uint32_t KvEdCreateAppLocked(uint32_t, const char*, const char*, uint32_t,
                                                   uint32_t, const char*, uint32_t, uint32_t,
                                                   uint32_t, uint32_t*);
__attribute__((weak)) uint32_t KvEdPrepareWrappedKey(uint32_t, uint32_t, uint32_t, const void*,
                                                     const uint8_t*, uint32_t, uint8_t**,
                                                     uint32_t*);
__attribute__((weak)) uint32_t KvEdMarkRawRsaOp(uint32_t, uint32_t, uint32_t, uint32_t,
                                                const uint8_t*, uint32_t, uint32_t*);
__attribute__((weak)) uint32_t KvEdSm2SignParams(uint32_t, uint32_t, const uint8_t*, uint32_t,
                                                 void*);
__attribute__((weak)) uint32_t KvEdUiVerifyPin(uint32_t, uint32_t, uint32_t);
__attribute__((weak)) uint32_t KvEdUiChangePin(uint32_t, uint32_t);
__attribute__((weak)) uint32_t KvEdSignatureLength(uint32_t, uint32_t, uint32_t, uint32_t,
                                                   uint32_t*);
__attribute__((weak)) uint32_t KvEdUiOffOverride(uint32_t*);

const KvProfileHookTable KvProfileHooks = {
    sizeof(KvProfileHookTable),
    {
        KvGetEditionProfile,   // 0 getEditionProfile
        nullptr,               // 1 fillTokenDriverType1
        KvFillTokenDriverOps,  // 2 fillTokenDriverType2
        nullptr,               // 3 unused3
    },
};

const KvTokenHookTable KvTokenHooks = {
    sizeof(KvTokenHookTable),
    {
        KvEdRawTransmit,         // 0 transmit
        KvEdGetSerialNumber,     // 1 getSerialNumber
        KvEdGetRandom,           // 2 getRandom
        KvEdCopyOut,             // 3 encodePin
        KvEdBuildVerifyPinApdu,  // 4 buildVerifyPinApdu
        KvEdBuildChangePinApdu,  // 5 buildChangePinApdu
        KvEdRefreshHook,         // 6 prepareInitToken
        nullptr,                 // 7 tokenDisplayName
        KvEdCreateAppValues,     // 8 createAppValues
        KvEdGetProfilePair,      // 9 getProfilePair
        KvEdUiCountdown,         // 10 uiCountdown
        nullptr,                 // 11 getDefaultAppParam
    },
};

const KvP11HookTable KvP11Hooks = {
    sizeof(KvP11HookTable),
    {
        nullptr,  // 0 makeKeyId
        nullptr,  // 1 keyGenPolicy
        nullptr,  // 2 decryptPolicy
        nullptr,  // 3 importPolicy
        nullptr,  // 4 signPolicy
        nullptr,  // 5 mapReturnCode
        nullptr,  // 6 initToken
        nullptr,  // 7 findKeyContainer
        nullptr,  // 8 findObjectContainer
        nullptr,  // 9 importContainer
        nullptr,  // 10 afterImport
        nullptr,  // 11 checkSameContainer
        nullptr,  // 12 appIdToName
        nullptr,  // 13 labelToAppName
        nullptr,  // 14 objectKind
        nullptr,  // 15 listMappedFiles
        nullptr,  // 16 labelToFileName
        nullptr,  // 17 keyObjectLabel
        nullptr,  // 18 fileNameToLabel
        nullptr,  // 19 login
        nullptr,  // 20 importKeyPair
        nullptr,  // 21 signHash
        nullptr,  // 22 adjustLibraryInfo
        nullptr,  // 23 defaultAppName
    },
};

const KvSkfHookTable KvSkfHooks = {
    sizeof(KvSkfHookTable),
    {
        KvEdSkfKeyGenPreHook,    // 0 keyGenPre
        KvEdSkfSignPreHook,      // 1 signDataPre
        nullptr,                 // 2 signHashPre
        KvEdSkfLoginCheck,       // 3 loginCheck
        KvEdSkfOverrideError,    // 4 overrideError
        nullptr,                 // 5 sessionKeyPre
        KvEdCheckPinLength,      // 6 checkPinLength
        KvEdCheckWaitEventArgs,  // 7 checkWaitEventArgs
        KvEdCheckEccKeyAlg,      // 8 checkEccKeyAlg
        nullptr,                 // 9 verifyPin
        KvEdCreateAppLocked,     // 10 createApp
        KvEdPrepareWrappedKey,   // 11 prepareWrappedKey
        KvEdMarkRawRsaOp,        // 12 markRawRsaOp
    },
};

const KvSlotHookTable KvSlotHooks = {
    sizeof(KvSlotHookTable),
    {
        nullptr,               // 0 afterInit
        nullptr,               // 1 beforeFinal
        nullptr,               // 2 beforeInitToken
        nullptr,               // 3 afterInitToken
        nullptr,               // 4 beforeCntCreate
        nullptr,               // 5 beforeCntDelete
        nullptr,               // 6 beforeCertWrite
        nullptr,               // 7 afterCertWrite
        KvEdSm2SignParams,     // 8 sm2SignParams
        nullptr,               // 9 beforeSignHash
        nullptr,               // 10 beforeVerify
        KvEdGetOpPolicy,       // 11 getOpPolicy
        KvEdGetProfileSwitch,  // 12 getProfileSwitch
        KvEdUiVerifyPin,       // 13 uiVerifyPin
        KvEdUiChangePin,       // 14 uiChangePin
        nullptr,               // 15 unused15
        KvEdSignatureLength,   // 16 signatureLength
        nullptr,               // 17 afterCntCreate
        nullptr,               // 18 unused18
        KvEdUiOffOverride,     // 19 uiOffOverride
    },
};
