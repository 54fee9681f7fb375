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
        nullptr,                 // 0 transmit
        KvEdGetSerialNumber,     // 1 getSerialNumber
        KvEdGetRandom,           // 2 getRandom
        KvEdCopyOut,             // 3 encodePin
        KvEdBuildVerifyPinApdu,  // 4 buildVerifyPinApdu
        KvEdBuildChangePinApdu,  // 5 buildChangePinApdu
        nullptr,                 // 6 prepareInitToken
        nullptr,                 // 7 tokenDisplayName
        nullptr,                 // 8 createAppValues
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
        nullptr,             // 0 keyGenPre
        nullptr,             // 1 signDataPre
        nullptr,             // 2 signHashPre
        nullptr,             // 3 loginCheck
        nullptr,             // 4 overrideError
        nullptr,             // 5 sessionKeyPre
        KvEdCheckPinLength,  // 6 checkPinLength
        nullptr,             // 7 checkWaitEventArgs
        nullptr,             // 8 checkEccKeyAlg
        nullptr,             // 9 verifyPin
        nullptr,             // 10 createApp
        nullptr,             // 11 prepareWrappedKey
        nullptr,             // 12 markRawRsaOp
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
        nullptr,               // 8 sm2SignParams
        nullptr,               // 9 beforeSignHash
        nullptr,               // 10 beforeVerify
        KvEdGetOpPolicy,       // 11 getOpPolicy
        KvEdGetProfileSwitch,  // 12 getProfileSwitch
        nullptr,               // 13 uiVerifyPin
        nullptr,               // 14 uiChangePin
        nullptr,               // 15 unused15
        nullptr,               // 16 signatureLength
        nullptr,               // 17 afterCntCreate
        nullptr,               // 18 unused18
        nullptr,               // 19 uiOffOverride
    },
};
