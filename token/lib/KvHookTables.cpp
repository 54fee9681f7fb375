// The token library's hook tables: every filler this edition installs, named by its declaration
// in the layer that defines it, so that a filler of the wrong type does not compile and a missing
// one does not link. A program that wants other hooks (a test below the slot layer) defines
// tables of its own instead of linking these.

#include "p11/hooks/KvEdP11Hooks.h"
#include "base/KvEditionProfile.h"
#include "base/KvHooks.h"
#include "base/device/KvDevice.h"
#include "driver/ops/KvTokInitFuncList.h"
#include "driver/ops/finger/KvTokFinger.h"
#include "driver/ops/open/KvTokOpen.h"
#include "driver/ops/pin/KvTokPin.h"
#include "edition/KvEditionHooks.h"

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
        KvEdMakeKeyId,            // 0 makeKeyId
        KvEdKeyGenPolicy,         // 1 keyGenPolicy
        KvEdDecryptPolicy,        // 2 decryptPolicy
        KvEdImportPolicy,         // 3 importPolicy
        KvEdSignPolicy,           // 4 signPolicy
        nullptr,                  // 5 mapReturnCode
        nullptr,                  // 6 initToken
        KvEdFindKeyContainer,     // 7 findKeyContainer
        KvEdFindObjectContainer,  // 8 findObjectContainer
        nullptr,                  // 9 importContainer
        nullptr,                  // 10 afterImport
        KvEdCheckSameContainer,   // 11 checkSameContainer
        KvEdAppIdToName,          // 12 appIdToName
        KvEdLabelToAppName,       // 13 labelToAppName
        KvEdObjectKind,           // 14 objectKind
        KvEdListMappedFiles,      // 15 listMappedFiles
        KvEdLabelToFileName,      // 16 labelToFileName
        KvEdKeyObjectLabel,       // 17 keyObjectLabel
        KvEdFileNameToLabel,      // 18 fileNameToLabel
        KvEdLogin,                // 19 login
        KvEdImportKeyPair,        // 20 importKeyPair
        KvEdSignHash,             // 21 signHash
        nullptr,                  // 22 adjustLibraryInfo
        nullptr,                  // 23 defaultAppName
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
