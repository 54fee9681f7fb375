#pragma once
// Records of the session-key slot functions. Their layouts cross the slot table.

#include <cstddef>
#include <cstdint>

// Session-key import record (SlotSKeyImport, and the query of SlotSKeyFind): 256 bytes, the
// rest zero.
constexpr uint32_t KV_SLOT_SKEY_RECORD_SIZE = 256;
constexpr uint32_t KV_SLOT_SKEY_PLAIN = 1;      // plain key held at device level
constexpr uint32_t KV_SLOT_SKEY_WRAPPED = 2;    // wrapped under the container key pair of keySpec
constexpr uint32_t KV_SLOT_SKEY_CONTAINER = 3;  // container-level key
struct SlotSKeyImportRecord {
    uint32_t first;  // 0
    uint32_t size;   // 256
    uint32_t kind;   // KV_SLOT_SKEY_*
    uint32_t keySpec;
    uint32_t symmAlg;  // KvSymmAlgId
    uint32_t mode;     // 0 ECB, 1 CBC, 4 MAC
    uint8_t reserved[KV_SLOT_SKEY_RECORD_SIZE - 24];
};
static_assert(sizeof(SlotSKeyImportRecord) == KV_SLOT_SKEY_RECORD_SIZE, "import record size");

// Cipher parameters of SlotSKeyOperationInit.
constexpr uint32_t KV_SLOT_CIPHER_ECB = 0;
constexpr uint32_t KV_SLOT_CIPHER_CBC = 1;
constexpr uint32_t KV_SLOT_CIPHER_MAC = 4;
constexpr uint32_t KV_SLOT_CIPHER_IV_MAX = 64;
struct SlotCipherParams {
    uint32_t symmAlg;  // KvSymmAlgId
    uint32_t encrypt;  // 1 encryption, 0 decryption
    uint32_t mode;     // KV_SLOT_CIPHER_*
    uint32_t padding;  // 1: PKCS#7 padding added on encryption, removed on decryption
    uint32_t ivLen;
    uint8_t iv[KV_SLOT_CIPHER_IV_MAX];
};
static_assert(sizeof(SlotCipherParams) == 84, "cipher parameter record size");
