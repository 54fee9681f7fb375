#pragma once
// This edition's fillers of KvP11Hooks (the slot contracts are in KvHooks.h), and what they
// share: the fixed labels under which the certificate authority's applications find their keys,
// certificates and files, and the PIN policy applied before private-key operations.
//
// Objects reach the hooks as P11AttrBlob bytes with their length. Text outputs follow the
// common library's text convention (the length counts the NUL; a short buffer gives
// 0xE0600005). Results are CK_RV values or the slot layer's codes, which the provider maps.

#include <cstddef>
#include <cstdint>

struct BlkAsymKeyTag;

// One row of the label table: label, application, container (or null), file (or null).
struct KvEdLabelRow {
    const char* label;
    const char* app;
    const char* container;
    const char* file;
};
constexpr size_t kKvEdLabelRows = 15;
extern const KvEdLabelRow KvEdLabelMap[kKvEdLabelRows];

// Slots 0 to 21 (the slots this edition fills).
uint32_t KvEdMakeKeyId(const BlkAsymKeyTag* key, const char* containerName, uint32_t keySpec,
                       char* out, uint32_t* outLen);
uint32_t KvEdKeyGenPolicy(uint32_t slot, uint32_t app, uint32_t container, uint32_t keySpec,
                          uint32_t algKind, uint32_t keyBits, uint32_t* keyClass);
uint32_t KvEdDecryptPolicy(uint32_t slot, uint32_t app, uint32_t container, uint32_t keySpec);
uint32_t KvEdImportPolicy(uint32_t slot, uint32_t app, uint32_t option, uint32_t container);
uint32_t KvEdSignPolicy(uint32_t slot, uint32_t app, uint32_t container, uint32_t keySpec,
                        uint32_t hashId, uint32_t hashHandle);
uint32_t KvEdFindKeyContainer(uint32_t slot, uint32_t app, const void* attrs, uint32_t index,
                              uint32_t* container, uint32_t* flag);
uint32_t KvEdFindObjectContainer(uint32_t slot, uint32_t app, uint32_t kind, const void* attrs,
                                 uint32_t length, uint32_t* container, uint32_t* keySpec);
uint32_t KvEdCheckSameContainer(const void* pubAttrs, uint32_t pubIndex, const void* privAttrs,
                                uint32_t privIndex);
uint32_t KvEdAppIdToName(uint32_t slot, uint32_t userType, uint32_t* userFlag, char* name,
                         uint32_t* nameLen);
uint32_t KvEdLabelToAppName(uint32_t slot, const void* attrs, uint32_t index, char* name,
                            uint32_t* nameLen);
uint32_t KvEdObjectKind(uint32_t slot, uint32_t app, const void* attrs, uint32_t index,
                        uint32_t* kind);
uint32_t KvEdListMappedFiles(uint32_t slot, uint32_t app, uint32_t kind, uint32_t* ids,
                             uint32_t* count);
uint32_t KvEdLabelToFileName(uint32_t slot, const void* attrs, uint32_t index, char* name,
                             uint32_t* nameLen);
uint32_t KvEdKeyObjectLabel(uint32_t slot, uint32_t app, uint32_t container, uint32_t objectType,
                            uint32_t* flagA, uint32_t* flagB, char* label, uint32_t* labelLen);
uint32_t KvEdFileNameToLabel(uint32_t slot, uint32_t app, const char* fileName, char* label,
                             uint32_t* labelLen);
uint32_t KvEdLogin(uint32_t slot, uint32_t app, uint32_t userFlag, const uint8_t* pin,
                   uint32_t pinLen);
uint32_t KvEdImportKeyPair(uint32_t slot, uint32_t app, uint32_t container, uint32_t keyKind,
                           uint32_t keySpec, uint32_t option, const uint8_t* blob,
                           uint32_t blobLen);
uint32_t KvEdSignHash(uint32_t slot, uint32_t app, uint32_t container, uint32_t keySpec,
                      uint32_t hashId, uint32_t hashHandle, uint8_t* signature,
                      uint32_t* signatureLen);

// The container name of a key or certificate object's label (CKR_ATTRIBUTE_VALUE_INVALID when
// the label names no container), and whether the label belongs to the RSA application.
uint32_t KvEdLabelToContainer(const void* attrs, uint32_t length, char* out, uint32_t* outLen);
uint32_t KvEdIsRsaApp(const void* attrs, uint32_t length, uint32_t* flag);

// The PIN policy of a slot-layer operation (1 key generation, 2 decryption, 3 and 4 signing,
// 8 import) for the application: the edition's initial-PIN rule, then the cached PIN when the
// policy asks for it.
uint32_t KvEdCheckOpPolicy(uint32_t slot, uint32_t app, uint32_t operation);
