// This edition's hook tables; the slot contracts are in KvHooks.h.

#include "KvHooks.h"

// The token driver's edition hooks. Weak, so that the base layer links without the driver; in
// the token library, which holds the driver, they are always present.
__attribute__((weak)) uint32_t KvEdGetSerialNumber(uint32_t, uint8_t*, uint32_t*);
// A weak function that no linked object defines has a null address, so its slot below is empty
// instead of the link failing. Parameter types are part of a C++ symbol name: if this declaration
// and the definition come to differ in one type, the two no longer match and the slot turns null
// with no link error.
__attribute__((weak)) uint32_t KvEdGetRandom(uint32_t, uint32_t, uint8_t*, uint32_t);
// Fills the encodePin slot. It has the same type as KvEdRawTransmit, so the compiler would accept
// the two exchanged in KvTokenHooks.
__attribute__((weak)) uint32_t KvEdCopyOut(uint32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t*);
__attribute__((weak)) uint32_t KvEdBuildVerifyPinApdu(uint32_t, uint32_t, uint32_t, const uint8_t*,
                                                      uint32_t, uint8_t*, uint32_t*);
__attribute__((weak)) uint32_t KvEdGetProfilePair(uint32_t, uint32_t, uint32_t*, uint32_t*);
__attribute__((weak)) uint32_t KvEdUiCountdown(uint32_t, uint32_t, tagBlkUiParam*);
// Goes into KvProfileHooks, unlike the rest of this group, which fills KvTokenHooks.
__attribute__((weak)) uint32_t KvFillTokenDriverOps(BlkTokenFuncListTag* table);
__attribute__((weak)) uint32_t KvEdBuildChangePinApdu(uint32_t, uint32_t, uint32_t, const uint8_t*,
                                                      uint32_t, const uint8_t*, uint32_t, uint8_t*,
                                                      uint32_t*);

// The PKCS#11 provider's edition hooks. Weak, so that the base layer links without the
// provider; in the token library, which holds the provider, they are always present.
__attribute__((weak)) uint32_t KvEdMakeKeyId(const BlkAsymKeyTag*, const char*, uint32_t, char*,
                                             uint32_t*);
// Has the same parameter types as KvEdSkfKeyGenPreHook, but this one serves KvP11Hooks and that
// one KvSkfHooks.
__attribute__((weak)) uint32_t KvEdKeyGenPolicy(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                                uint32_t, uint32_t*);
// The unnamed uint32_t parameters hide their order. Exchanging two of them in a definition changes
// neither its type nor its symbol name, so neither compiler nor linker notices; compare with the
// slot contract before changing one.
__attribute__((weak)) uint32_t KvEdDecryptPolicy(uint32_t, uint32_t, uint32_t, uint32_t);
__attribute__((weak)) uint32_t KvEdImportPolicy(uint32_t, uint32_t, uint32_t, uint32_t);
__attribute__((weak))
uint32_t KvEdSignPolicy(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
__attribute__((weak)) uint32_t KvEdFindKeyContainer(uint32_t, uint32_t, const void*, uint32_t,
                                                    uint32_t*, uint32_t*);
__attribute__((weak)) uint32_t KvEdFindObjectContainer(uint32_t, uint32_t, uint32_t, const void*,
                                                       uint32_t, uint32_t*, uint32_t*);
__attribute__((weak)) uint32_t KvEdCheckSameContainer(const void*, uint32_t, const void*, uint32_t);
__attribute__((weak)) uint32_t KvEdAppIdToName(uint32_t, uint32_t, uint32_t*, char*, uint32_t*);
// Shares its type with KvEdLabelToFileName, so exchanging slots 13 and 16 of KvP11Hooks would
// compile and go unnoticed until a label is turned into the wrong kind of name.
__attribute__((weak)) uint32_t KvEdLabelToAppName(uint32_t, const void*, uint32_t, char*,
                                                  uint32_t*);
__attribute__((weak)) uint32_t KvEdObjectKind(uint32_t, uint32_t, const void*, uint32_t, uint32_t*);
__attribute__((weak)) uint32_t KvEdListMappedFiles(uint32_t, uint32_t, uint32_t, uint32_t*,
                                                   uint32_t*);
__attribute__((weak)) uint32_t KvEdLabelToFileName(uint32_t, const void*, uint32_t, char*,
                                                   uint32_t*);
__attribute__((weak)) uint32_t KvEdKeyObjectLabel(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*,
                                                  uint32_t*, char*, uint32_t*);
__attribute__((weak)) uint32_t KvEdFileNameToLabel(uint32_t, uint32_t, const char*, char*,
                                                   uint32_t*);
__attribute__((weak)) uint32_t KvEdLogin(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t);
__attribute__((weak)) uint32_t KvEdImportKeyPair(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                                 uint32_t, const uint8_t*, uint32_t);
__attribute__((weak)) uint32_t KvEdSignHash(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                            uint32_t, uint8_t*, uint32_t*);

// The edition's fillers (KvEditionHooks.h). Weak, so that the base layer links without the
// layers they call; a program gets them by linking KvEdition.
__attribute__((weak)) uint32_t KvEdRawTransmit(uint32_t, const uint8_t*, uint32_t, uint8_t*,
                                               uint32_t*);
// The fillers of this group are spread over three tables: the transmit, refresh and
// application-value ones go to KvTokenHooks, those from the key generation pre-hook to
// KvEdMarkRawRsaOp to KvSkfHooks, and the rest to KvSlotHooks.
__attribute__((weak)) uint32_t KvEdRefreshHook(uint32_t, const void*, uint8_t*, uint32_t*);
// A weak reference does not make the linker take an object out of a static archive. The defining
// object has to be pulled in by something else or linked directly, or the slot stays empty.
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
// Takes one parameter more than KvEdUiChangePin, so the compiler would reject the two exchanged in
// slots 13 and 14.
__attribute__((weak)) uint32_t KvEdUiVerifyPin(uint32_t, uint32_t, uint32_t);
__attribute__((weak)) uint32_t KvEdUiChangePin(uint32_t, uint32_t);
__attribute__((weak)) uint32_t KvEdSignatureLength(uint32_t, uint32_t, uint32_t, uint32_t,
                                                   uint32_t*);
__attribute__((weak)) uint32_t KvEdUiOffOverride(uint32_t*);

// The first member is the size in bytes of the whole table, itself included. KvGetEditionProfile
// is an ordinary reference, so a link without it fails instead of leaving slot 0 empty, while slot
// 2 may be null. A const object at namespace scope is private to its file unless declared extern
// earlier, so other files reach these tables through the declarations in KvHooks.h, which must
// stay included here.
const KvProfileHookTable KvProfileHooks = {
    sizeof(KvProfileHookTable),
    {
        KvGetEditionProfile,   // 0 getEditionProfile
        nullptr,               // 1 fillTokenDriverType1
        KvFillTokenDriverOps,  // 2 fillTokenDriverType2
        nullptr,               // 3 unused3
    },
};

// Entries meet their slots by position alone, and the numbers beside them are not checked by the
// compiler. An empty slot therefore needs its nullptr: without the one at 7, KvEdCreateAppValues
// would move from slot 8 to 7 and each later entry down by one. A new slot belongs at the same
// place here and in the declaration.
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

// Slots 5, 6, 9, 10, 22 and 23 are null in every program; the others are weak and null when the
// provider is not linked. A caller has to test a slot before calling through it, as
// KvEdProfileFromHook does with its own.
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

// Slots 2, 5 and 9 are empty. KvEdCheckPinLength comes from the base layer and is not weak, so
// slot 6 is filled even in a program without the edition's fillers, where its weak neighbours are
// null.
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

// Most slots here are empty and hold the later ones at their numbers. KvEdGetProfileSwitch in slot
// 12 is an ordinary reference to the base layer, which itself reads the profile through
// KvProfileHooks, so replacing slot 0 there also changes what this slot answers. The initializers
// of all these tables are constants, so the slots are set before any constructor of a global
// object runs.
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
