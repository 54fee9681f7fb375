#pragma once
// Symmetric ciphers selected by algorithm identifier: whole messages in one call, ECB or CBC,
// never padded (callers pad with KvPadding), and the 4-byte MAC of the token's protected
// commands.
//
// CBC: the IV is one cipher block (8 or 16 bytes), null means all zero bytes, and it is only
// read. Every call starts from the IV it is given, so a message sent in several calls passes
// the last ciphertext block of one call as the IV of the next. The output may be the input.
// Output lengths follow the output-buffer convention (null output: size only).

#include <cstdint>

#include "platform/base/KvResult.h"

// KvSymmAlgId: one bit per algorithm.
enum KvSymmAlgId : uint32_t {
    KV_SYMM_DES = 1,
    KV_SYMM_3DES_2KEY = 2,  // EDE with K1, K2, K1
    KV_SYMM_3DES_3KEY = 4,  // EDE with K1, K2, K3
    KV_SYMM_AES128 = 8,
    KV_SYMM_AES192 = 16,
    KV_SYMM_AES256 = 32,
    KV_SYMM_SSF33 = 256,  // only through an installed implementation
    KV_SYMM_SM1 = 512,    // only through an installed implementation
    KV_SYMM_SM4 = 1024,
    KV_SYMM_RC4_128 = 2048,
    KV_SYMM_RC4_40 = 4096,  // sizes only; encryption and decryption refuse it
    KV_SYMM_RC2_128 = 0x2000,
    KV_SYMM_RC2_64 = 0x4000,
    KV_SYMM_RC2_40 = 0x8000,
};

// Flag of an installed implementation that also does CBC.
constexpr uint32_t KV_SYMM_EXT_CBC = 1;

// An installed SSF33 or SM1 implementation. encrypt is 1 for encryption and 0 for decryption;
// iv is null in ECB. The output length is handled as by the front end's own ciphers.
typedef uint32_t (*KvSymmExtImplFunc)(uint32_t id, uint32_t cbc, uint32_t encrypt,
                                      const uint8_t* key, const uint8_t* iv, const uint8_t* in,
                                      uint32_t len, uint8_t* out, uint32_t* outLen);

struct BlkSymmExtImplTag {
    uint32_t algId;  // KV_SYMM_SSF33 or KV_SYMM_SM1
    uint32_t flags;  // KV_SYMM_EXT_CBC
    KvSymmExtImplFunc callback;
};

uint32_t KvSymmEncEcb(uint32_t id, const uint8_t* key, const uint8_t* in, uint32_t len,
                      uint8_t* out, uint32_t* outLen);
uint32_t KvSymmDecEcb(uint32_t id, const uint8_t* key, const uint8_t* in, uint32_t len,
                      uint8_t* out, uint32_t* outLen);
uint32_t KvSymmEncCbc(uint32_t id, const uint8_t* key, const uint8_t* iv, const uint8_t* in,
                      uint32_t len, uint8_t* out, uint32_t* outLen);
uint32_t KvSymmDecCbc(uint32_t id, const uint8_t* key, const uint8_t* iv, const uint8_t* in,
                      uint32_t len, uint8_t* out, uint32_t* outLen);

// The body of the four calls above. Results: 0xE0600007 for an unknown id, the 40-bit RC4 id,
// a null input, key or length pointer or a zero length; 0xE0600004 for a length that is not a
// whole number of blocks; 0xE0600005 with the needed size for a short output; 0xE0600013 for
// SSF33/SM1 without a suitable installed implementation; KV_SYMM_ERR_RC4_IV; 0xE0600003 when
// a cipher core refuses.
uint32_t _KvSymmEncDec(uint32_t id, const uint8_t* key, const uint8_t* iv, uint32_t cbc,
                       uint32_t decrypt, const uint8_t* in, uint32_t len, uint8_t* out,
                       uint32_t* outLen);

// The dispatch family, block size and key length of an id; an unknown id gives 0xE0600007
// with block and key length 0. Each output pointer may be null.
uint32_t _CheckAlgId(uint32_t id, uint64_t* family, uint32_t* block, uint32_t* keyLen);
uint32_t KvSymmGetInfo(uint32_t id, uint32_t* block, uint32_t* keyLen);

// Installs the SSF33 (256) or SM1 (512) implementation; another id gives 0xE0600007. Meant
// to be called before any thread encrypts.
uint32_t KvSymmSetExternImpl(uint32_t id, uint32_t flags, KvSymmExtImplFunc callback);

// The 4-byte MAC the token checks on protected commands (ISO/IEC 9797-1 padding method 2).
// Data is taken in groups of 8 bytes for ids 1 and 2 (CBC with single DES under the first 8
// key bytes) and of 16 bytes for every other id (CBC with the id itself, even where its block
// is 8); the last group is enciphered in ECB with the full id, which makes id 2 the retail
// MAC. The IV supplies one group. *outLen must be at least 4.
uint32_t KvSymmMac(uint32_t id, const uint8_t* key, const uint8_t* iv, const uint8_t* data,
                   uint32_t len, uint8_t* out, uint32_t* outLen);

// PKCS#5 padding in place over a block size that is a power of two up to 128. Adding needs
// room for length + block bytes in buffer; removing leaves a buffer whose last byte is 0 as
// it is. Both return 1 and the new length, or 0 for bad padding or arguments.
int mrAddPkcs5Padding(uint8_t* buffer, uint64_t length, uint32_t block, uint64_t* newLength);
int mrRemovePkcs5Padding(const uint8_t* buffer, uint64_t length, uint32_t block,
                         uint64_t* newLength);
