#pragma once
// The edition hook tables: the one place where every layer of the token library meets the
// edition.
//
// Each table is a constant: a u64 size word (8 + 8 x number of slots) followed by one function
// pointer per slot, at a fixed position. A layer reads the slot it needs when it needs it, calls
// it when it is set and otherwise follows the slot's own rule, written below with each slot
// after "Empty:", for example
//     if (KvSlotHooks.slots.getOpPolicy == nullptr) return KV_ERR_NO_HOOK;
// No caller reads the size word or calls beyond a table's last slot. Every hook returns a u32
// result code (0 success) in the result family of the layer that calls it: CK_RV values or
// internal codes for KvP11Hooks, GM/T 0016 codes or internal codes for KvSkfHooks, 0xE060xxxx
// codes for the others.
//
// Handles: a slot-layer application handle is slot | application << 8, a container handle adds
// container << 16. Arguments are named for what the caller passes; a filler leaves the ones it
// does not read unnamed.
//
// "filler:" names the function this edition installs (the token library's tables are defined in
// token/lib/KvHookTables.cpp); "none" slots stay null in this edition.

#include <cstddef>
#include <cstdint>

#include "base/KvEditionProfile.h"

struct BlkAsymKeyTag;
struct BlkTokenFuncListTag;
struct tagBlkUiParam;

template <typename Slots>
struct KvHookTable {
    uint64_t size;  // sizeof the whole table
    Slots slots;
};

struct KvProfileHookSlots {
    // 0 filler: KvGetEditionProfile. Empty: the caller fails with 0xE0600003 (a few callers
    //   answer "no" or leave their outputs unchanged instead).
    uint32_t (*getEditionProfile)(KvEditionProfile** out);
    // 1 filler: none. Driver table for token type 1. Empty: KvTokGetFuncList fails, 0xE0600003.
    uint32_t (*fillTokenDriverType1)(BlkTokenFuncListTag* table);
    // 2 filler: KvFillTokenDriverOps (token driver). Driver table for token type 2.
    //   Empty: KvTokGetFuncList fails with 0xE0600003.
    uint32_t (*fillTokenDriverType2)(BlkTokenFuncListTag* table);
    // 3 filler: none. Never called.
    void (*unused3)();
};

struct KvTokenHookSlots {
    // 0 filler: KvEdRawTransmit. Sends one command and receives the answer; every hooked
    //   command of the token driver goes through it. Empty: 0xE0600003, nothing is sent.
    uint32_t (*transmit)(uint32_t device, const uint8_t* command, uint32_t length, uint8_t* answer,
                         uint32_t* answerLen);
    // 1 filler: KvEdGetSerialNumber. Token serial number. Empty: 0xE0600003.
    uint32_t (*getSerialNumber)(uint32_t device, uint8_t* out, uint32_t* length);
    // 2 filler: KvEdGetRandom. Random bytes; hookPath is 1 from the driver. Empty: 0xE0600003.
    uint32_t (*getRandom)(uint32_t device, uint32_t hookPath, uint8_t* out, uint32_t count);
    // 3 filler: KvEdCopyOut. The bytes presented to the token and cached for a user or
    //   administrator PIN. Empty: 0xE0600003.
    uint32_t (*encodePin)(uint32_t device, const uint8_t* pin, uint32_t length, uint8_t* out,
                          uint32_t* outLen);
    // 4 filler: KvEdBuildVerifyPinApdu. PIN verification command into a 4,096-byte buffer.
    //   Empty: 0xE0600003.
    uint32_t (*buildVerifyPinApdu)(uint32_t device, uint32_t session, uint32_t pinType,
                                   const uint8_t* pin, uint32_t length, uint8_t* apdu,
                                   uint32_t* apduLen);
    // 5 filler: KvEdBuildChangePinApdu. PIN change command into a 4,096-byte buffer.
    //   Empty: 0xE0600003.
    uint32_t (*buildChangePinApdu)(uint32_t device, uint32_t session, uint32_t pinType,
                                   const uint8_t* oldPin, uint32_t oldLen, const uint8_t* newPin,
                                   uint32_t newLen, uint8_t* apdu, uint32_t* apduLen);
    // 6 filler: KvEdRefreshHook (refuses). Prepares a token initialisation (1,024-byte buffer);
    //   a non-zero result ends it. Empty: the initialisation fails with 0xE0600003.
    uint32_t (*prepareInitToken)(uint32_t device, const void* params, uint8_t* buffer,
                                 uint32_t* length);
    // 7 filler: none. Token display name for a UI context (512-byte field, length 512 on
    //   entry); a failure counts as no name. Empty: the name length is set to 0.
    uint32_t (*tokenDisplayName)(uint32_t device, uint32_t session, uint32_t requestKind,
                                 char* name, uint16_t* nameLen);
    // 8 filler: KvEdCreateAppValues. The two values of the tagged application creation.
    //   Empty: 0xE0600003.
    uint32_t (*createAppValues)(uint32_t device, const char* name, uint32_t* valueA,
                                uint32_t* valueB);
    // 9 filler: KvEdGetProfilePair. The profile's fingerprint UI pair, kind 15 enrolment or 16
    //   verification. Empty: 0xE0600003.
    uint32_t (*getProfilePair)(uint32_t device, uint32_t kind, uint32_t* value, uint32_t* flag);
    // 10 filler: KvEdUiCountdown. Updates a running confirmation dialog (4,096-byte record);
    //   the result is ignored. Empty: the flow goes on without an update.
    uint32_t (*uiCountdown)(uint32_t device, uint32_t progress, tagBlkUiParam* record);
    // 11 filler: none. Default application parameters (the arguments of
    //   KvTokGetDefaultAppParam). Empty: the driver builds them from the profile.
    uint32_t (*getDefaultAppParam)(uint32_t device, void* params);
};

struct KvP11HookSlots {
    // 0 filler: KvEdMakeKeyId. CKA_ID text of a container key (key spec 1 or 2).
    //   Empty: 0xE0600003.
    uint32_t (*makeKeyId)(const BlkAsymKeyTag* key, const char* containerName, uint32_t keySpec,
                          char* out, uint32_t* outLen);
    // 1 filler: KvEdKeyGenPolicy. PIN policy before key generation and the key class.
    //   Empty: step skipped.
    uint32_t (*keyGenPolicy)(uint32_t slot, uint32_t app, uint32_t container, uint32_t keySpec,
                             uint32_t algKind, uint32_t keyBits, uint32_t* keyClass);
    // 2 filler: KvEdDecryptPolicy. PIN policy before a private-key decryption.
    //   Empty: 0xE0600003.
    uint32_t (*decryptPolicy)(uint32_t slot, uint32_t app, uint32_t container, uint32_t keySpec);
    // 3 filler: KvEdImportPolicy. PIN policy before a key import. Empty: step skipped.
    uint32_t (*importPolicy)(uint32_t slot, uint32_t app, uint32_t option, uint32_t container);
    // 4 filler: KvEdSignPolicy. PIN policy before signing. Empty: step skipped.
    uint32_t (*signPolicy)(uint32_t slot, uint32_t app, uint32_t container, uint32_t keySpec,
                           uint32_t hashId, uint32_t hashHandle);
    // 5 filler: none. CK_RV override: answer 1 to have the caller return *ckrv (preset to
    //   0x80000000) unchanged. Empty or any other answer: the built-in mapping.
    uint32_t (*mapReturnCode)(const char* function, uint32_t code, uint32_t* ckrv);
    // 6 filler: none. Token initialisation for C_InitToken. Empty: 0xE0600003.
    uint32_t (*initToken)(uint32_t slot, const void* request, void* answer);
    // 7 filler: KvEdFindKeyContainer. Container (and RSA-application flag) of a new key pair
    //   from its template. Empty: key-pair generation fails with 0xE0600003.
    uint32_t (*findKeyContainer)(uint32_t slot, uint32_t app, const void* attrs, uint32_t index,
                                 uint32_t* container, uint32_t* flag);
    // 8 filler: KvEdFindObjectContainer. Container and key spec of a new certificate or key
    //   object (kind 1, 2 or 3). Empty: creating such an object fails with 0xE0600003.
    uint32_t (*findObjectContainer)(uint32_t slot, uint32_t app, uint32_t kind, const void* attrs,
                                    uint32_t length, uint32_t* container, uint32_t* keySpec);
    // 9 filler: none. Container for an imported object. Empty: the import fails, 0xE0600003.
    uint32_t (*importContainer)(uint32_t slot, uint32_t app, uint32_t kind, const void* attrs,
                                uint32_t length, uint32_t* container);
    // 10 filler: none. Step after an object import or deletion. Empty: step skipped.
    uint32_t (*afterImport)(uint32_t slot, uint32_t app, uint32_t container);
    // 11 filler: KvEdCheckSameContainer. Public and private templates map to one container.
    //   Empty: step skipped.
    uint32_t (*checkSameContainer)(const void* pubAttrs, uint32_t pubIndex, const void* privAttrs,
                                   uint32_t privIndex);
    // 12 filler: KvEdAppIdToName. Application name and user flag of a C_Login user type.
    //   Empty: ids 0 and 1 accepted as public and private, others 259.
    uint32_t (*appIdToName)(uint32_t slot, uint32_t userType, uint32_t* userFlag, char* name,
                            uint32_t* nameLen);
    // 13 filler: KvEdLabelToAppName. Application name for an object label.
    //   Empty: the default application name (slot 23's rule).
    uint32_t (*labelToAppName)(uint32_t slot, const void* attrs, uint32_t index, char* name,
                               uint32_t* nameLen);
    // 14 filler: KvEdObjectKind. Storage kind of a template. Empty: the object's class.
    uint32_t (*objectKind)(uint32_t slot, uint32_t app, const void* attrs, uint32_t index,
                           uint32_t* kind);
    // 15 filler: KvEdListMappedFiles. Ids of an application's mapped files.
    //   Empty: no mapped files (count 0, result 0).
    uint32_t (*listMappedFiles)(uint32_t slot, uint32_t app, uint32_t kind, uint32_t* ids,
                                uint32_t* count);
    // 16 filler: KvEdLabelToFileName. File name for a data-object label.
    //   Empty: the provider's own naming.
    uint32_t (*labelToFileName)(uint32_t slot, const void* attrs, uint32_t index, char* name,
                                uint32_t* nameLen);
    // 17 filler: KvEdKeyObjectLabel. Label of a key or certificate object (object type 1-3).
    //   Empty: the provider's own labelling.
    uint32_t (*keyObjectLabel)(uint32_t slot, uint32_t app, uint32_t container, uint32_t objectType,
                               uint32_t* flagA, uint32_t* flagB, char* label, uint32_t* labelLen);
    // 18 filler: KvEdFileNameToLabel. Label of a file. Empty: the provider's own labelling.
    uint32_t (*fileNameToLabel)(uint32_t slot, uint32_t app, const char* fileName, char* label,
                                uint32_t* labelLen);
    // 19 filler: KvEdLogin. The login of C_Login. Empty: C_Login fails with 0xE0600003.
    uint32_t (*login)(uint32_t slot, uint32_t app, uint32_t userFlag, const uint8_t* pin,
                      uint32_t pinLen);
    // 20 filler: KvEdImportKeyPair. Import of an enveloped key pair. Empty: 0xE0600003.
    uint32_t (*importKeyPair)(uint32_t slot, uint32_t app, uint32_t container, uint32_t keyKind,
                              uint32_t keySpec, uint32_t option, const uint8_t* blob,
                              uint32_t blobLen);
    // 21 filler: KvEdSignHash. Signs a hash after the policy check.
    //   Empty: signing fails with 0xE0600003.
    uint32_t (*signHash)(uint32_t slot, uint32_t app, uint32_t container, uint32_t keySpec,
                         uint32_t hashId, uint32_t hashHandle, uint8_t* signature,
                         uint32_t* signatureLen);
    // 22 filler: none. Adjusts the vendor numbers at C_Initialize (the caller sets the record's
    //   size word to 128 and clears it when the hook fails). Empty: nothing changes.
    uint32_t (*adjustLibraryInfo)(void* config, uint32_t value);
    // 23 filler: none. Name of the default application (output-buffer convention).
    //   Empty: the profile's default application name.
    uint32_t (*defaultAppName)(uint32_t slot, char* name, uint32_t* nameLen);
};

struct KvSkfHookSlots {
    // 0 filler: KvEdSkfKeyGenPreHook. Before RSA key-pair generation; the flags go to the slot
    //   layer's key generation. Empty: key generation fails with 0xE0600003.
    uint32_t (*keyGenPre)(uint32_t device, uint32_t app, uint32_t container, uint32_t keySpec,
                          uint32_t algKind, uint32_t keyBits, uint32_t* flags);
    // 1 filler: KvEdSkfSignPreHook. Before signing data; non-zero ends the signing.
    //   Empty: step skipped.
    uint32_t (*signDataPre)(uint32_t device, uint32_t app, uint32_t container, uint32_t keySpec,
                            uint32_t hashAlg, uint32_t hashHandle);
    // 2 filler: none. Before signing an SKF hash handle; non-zero ends the signing.
    //   Empty: step skipped.
    uint32_t (*signHashPre)(uint32_t device, uint32_t app, uint32_t container, uint32_t keySpec,
                            uint32_t hashAlg, uint32_t hashHandle);
    // 3 filler: KvEdSkfLoginCheck. Login check before a private-key operation (reason 1 key
    //   generation, 2 key use, 3 signing, ...). Empty: 0xE0600003.
    uint32_t (*loginCheck)(uint32_t device, uint32_t app, uint32_t reason);
    // 4 filler: KvEdSkfOverrideError. Override of the SKF return mapping, consulted with the
    //   SKF layer's own operation name: answer 1 to have *returned returned unchanged.
    //   Empty: the built-in mapping.
    uint32_t (*overrideError)(const char* operation, uint32_t code, uint32_t* returned);
    // 5 filler: none. Before exporting or importing a session key. Empty: step skipped.
    uint32_t (*sessionKeyPre)(uint32_t device, uint32_t app, uint32_t container,
                              const void* params);
    // 6 filler: KvEdCheckPinLength. PIN check for PIN change, unblock and application creation
    //   (PIN type 1 user, 0 administrator). Empty: step skipped.
    uint32_t (*checkPinLength)(uint32_t pinType, const char* pin);
    // 7 filler: KvEdCheckWaitEventArgs. Argument check of SKF_WaitForDevEvent.
    //   Empty: step skipped.
    uint32_t (*checkWaitEventArgs)(char* name, uint32_t* nameLen, uint32_t* event);
    // 8 filler: KvEdCheckEccKeyAlg. Check of the ECC key-pair generation. Empty: step skipped.
    uint32_t (*checkEccKeyAlg)(void* container, uint32_t algId);
    // 9 filler: none. PIN verification replacing the built-in one.
    //   Empty: built-in verification (slot 6 first when set).
    uint32_t (*verifyPin)(uint32_t slot, uint32_t app, uint32_t pinType, const char* pin);
    // 10 filler: KvEdCreateAppLocked. Application creation replacing the slot-layer call.
    //   Empty: the slot layer's application creation.
    uint32_t (*createApp)(uint32_t device, const char* name, const char* adminPin,
                          uint32_t adminPinLen, uint32_t adminRetries, const char* userPin,
                          uint32_t userPinLen, uint32_t userRetries, uint32_t rights,
                          uint32_t* app);
    // 11 filler: KvEdPrepareWrappedKey. Wrapped session key prepared for import; *out is
    //   allocated with KvMemAlloc and freed by the caller. Empty: the import fails, 0xE0600003.
    uint32_t (*prepareWrappedKey)(uint32_t device, uint32_t app, uint32_t container,
                                  const void* params, const uint8_t* wrapped, uint32_t length,
                                  uint8_t** out, uint32_t* outLen);
    // 12 filler: KvEdMarkRawRsaOp. Flags of a raw RSA private-key operation.
    //   Empty: step skipped.
    uint32_t (*markRawRsaOp)(uint32_t device, uint32_t app, uint32_t container, uint32_t keySpec,
                             const uint8_t* input, uint32_t length, uint32_t* flags);
};

struct KvSlotHookSlots {
    // 0 filler: none. End of the slot layer's initialisation; non-zero ends it.
    //   Empty: step skipped.
    uint32_t (*afterInit)();
    // 1 filler: none. Start of the last finalisation; non-zero ends it early.
    //   Empty: step skipped.
    uint32_t (*beforeFinal)();
    // 2 filler: none. Before a token initialisation; non-zero ends it. Empty: step skipped.
    uint32_t (*beforeInitToken)(uint32_t slot, const void* record);
    // 3 filler: none. After the token driver's initialisation; non-zero ends it.
    //   Empty: step skipped.
    uint32_t (*afterInitToken)(uint32_t slot, const void* record);
    // 4 filler: none. Before creating a container; non-zero ends it. Empty: step skipped.
    uint32_t (*beforeCntCreate)(uint32_t app, const char* name);
    // 5 filler: none. Before deleting a container; non-zero ends it. Empty: step skipped.
    uint32_t (*beforeCntDelete)(uint32_t container, uint32_t option);
    // 6 filler: none. Before writing a certificate; non-zero ends it. Empty: step skipped.
    uint32_t (*beforeCertWrite)(uint32_t container, uint32_t keySpec, const uint8_t* cert,
                                uint32_t length);
    // 7 filler: none. After writing a certificate; non-zero is returned. Empty: step skipped.
    uint32_t (*afterCertWrite)(uint32_t container, uint32_t keySpec, const uint8_t* cert,
                               uint32_t length);
    // 8 filler: KvEdSm2SignParams. SM2 signing parameters of a hash context.
    //   Empty: the hash context step fails with 0xE0600003.
    uint32_t (*sm2SignParams)(uint32_t slot, uint32_t algorithm, const uint8_t* data,
                              uint32_t length, void* params);
    // 9 filler: none. Before signing a hash; non-zero ends the signing. Empty: step skipped.
    uint32_t (*beforeSignHash)(uint32_t slot, void* hashCtx, void* key);
    // 10 filler: none. Before verifying a signature; non-zero ends it. Empty: step skipped.
    uint32_t (*beforeVerify)(uint32_t slot, void* hashCtx, void* key);
    // 11 filler: KvEdGetOpPolicy. PIN policy of an operation (0 to 8); the caller presets the
    //   value (2) and keeps it when the hook leaves it. Empty: the caller fails, 0xE0600003.
    uint32_t (*getOpPolicy)(uint32_t slot, uint32_t operation, uint32_t* value, uint32_t* flag,
                            uint32_t* third);
    // 12 filler: KvEdGetProfileSwitch. A profile switch (kind 1: PIN cache mode).
    //   No caller reads this slot.
    uint32_t (*getProfileSwitch)(const void* unused, uint32_t kind, uint32_t* out);
    // 13 filler: KvEdUiVerifyPin. PIN entry through the UI and verification; a wrong-PIN code
    //   0xE06163Cx makes the caller prompt and retry. Empty: 0xE0600003.
    uint32_t (*uiVerifyPin)(uint32_t app, uint32_t pinType, uint32_t flag);
    // 14 filler: KvEdUiChangePin. PIN change through the UI. Empty: 0xE0600003.
    uint32_t (*uiChangePin)(uint32_t app, uint32_t pinType);
    // 15 filler: none. Never called.
    void (*unused15)();
    // 16 filler: KvEdSignatureLength. Signature length of a key. Empty: 0xE0600003.
    uint32_t (*signatureLength)(uint32_t slot, uint32_t keyKind, uint32_t keyBits, uint32_t keyWord,
                                uint32_t* length);
    // 17 filler: none. After creating a container; non-zero is returned. Empty: step skipped.
    uint32_t (*afterCntCreate)(uint32_t app, const char* name, uint32_t container);
    // 18 filler: none. Never called.
    void (*unused18)();
    // 19 filler: KvEdUiOffOverride. Override of the UI-off switch at initialisation: result 0
    //   keeps the value the hook left, non-zero restores the profile's. Empty: the profile's.
    uint32_t (*uiOffOverride)(uint32_t* uiOff);
};

using KvProfileHookTable = KvHookTable<KvProfileHookSlots>;
using KvTokenHookTable = KvHookTable<KvTokenHookSlots>;
using KvP11HookTable = KvHookTable<KvP11HookSlots>;
using KvSkfHookTable = KvHookTable<KvSkfHookSlots>;
using KvSlotHookTable = KvHookTable<KvSlotHookSlots>;

static_assert(sizeof(KvProfileHookTable) == 40, "KvProfileHooks: 4 slots");
static_assert(sizeof(KvTokenHookTable) == 104, "KvTokenHooks: 12 slots");
static_assert(sizeof(KvP11HookTable) == 200, "KvP11Hooks: 24 slots");
static_assert(sizeof(KvSkfHookTable) == 112, "KvSkfHooks: 13 slots");
static_assert(sizeof(KvSlotHookTable) == 168, "KvSlotHooks: 20 slots");

extern const KvProfileHookTable KvProfileHooks;
extern const KvTokenHookTable KvTokenHooks;
extern const KvP11HookTable KvP11Hooks;
extern const KvSkfHookTable KvSkfHooks;
extern const KvSlotHookTable KvSlotHooks;
