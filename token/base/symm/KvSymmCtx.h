#pragma once
// A block-cipher context for messages that arrive in pieces: ECB or CBC over the common
// library's ciphers (KvSymm.h), with optional PKCS#7 padding added on encryption and removed
// on decryption.
//
// Updates hand out every whole block they can and keep the rest (below one block) pending;
// a padded decryption also keeps its last whole block back until the final call, where the
// padding is checked and removed. In CBC the chaining value carries over from call to call.
// Outputs follow the output-buffer convention of KvMem.h; a null output never changes the
// context. A failing cipher call leaves the context as it was.
//
// Results: 0xE0600007 for a missing context, length pointer or input, a zero input length or
// an unusable algorithm, block, key, IV or mode; 0xE0600013 for RC4; 0xE0600004 for a message
// that does not end on a block boundary where it must, or bad padding; 0xE0600002 when memory
// is short; failures of the cipher calls as they come.

#include <cstdint>

#include "platform/base/KvResult.h"

constexpr uint32_t KV_SYMM_CTX_MAX = 64;  // largest block, key and IV
constexpr uint32_t KV_SYMM_MODE_ECB = 0;
constexpr uint32_t KV_SYMM_MODE_CBC = 1;

struct KvSymmCtx;
// One cipher call of the context's mode over whole blocks, starting from the context's IV.
using KvSymmStepFn = uint32_t (*)(const KvSymmCtx* ctx, uint32_t encrypt, const uint8_t* in,
                                  uint32_t len, uint8_t* out, uint32_t* outLen);

struct KvSymmCtx {
    uint32_t callerValue;  // kept for the caller, not used
    KvSymmStepFn step;
    uint32_t algorithm;  // KvSymmAlgId
    uint32_t block;
    uint32_t mode;     // KV_SYMM_MODE_ECB or KV_SYMM_MODE_CBC
    uint32_t padding;  // 1: pad on encryption, strip on decryption
    uint8_t key[KV_SYMM_CTX_MAX];
    uint8_t iv[KV_SYMM_CTX_MAX];
    uint8_t pending[KV_SYMM_CTX_MAX];
    uint32_t pendingCount;
};

// The key length must be the algorithm's, the block size its block size; the IV (at most 64
// bytes, null for zeros) is zero-filled to the block. Init fills a context the caller owns (a
// previous state is replaced); Create allocates one.
uint32_t KvSymmCtxInit(KvSymmCtx* ctx, uint32_t callerValue, uint32_t algorithm, uint32_t block,
                       const uint8_t* key, uint32_t keyLen, const uint8_t* iv, uint32_t ivLen,
                       uint32_t mode, uint32_t padding);
uint32_t KvSymmCtxCreate(uint32_t callerValue, uint32_t algorithm, uint32_t block,
                         const uint8_t* key, uint32_t keyLen, const uint8_t* iv, uint32_t ivLen,
                         uint32_t mode, uint32_t padding, KvSymmCtx** out);
// Wipes and frees; null is accepted.
void KvSymmCtxFree(KvSymmCtx* ctx);

// A whole message from the context's IV; the context is not changed. A padded decryption asks
// for the full input length as room.
uint32_t KvSymmCtxOneShot(KvSymmCtx* ctx, uint32_t encrypt, uint8_t* out, uint32_t* length,
                          const uint8_t* in, uint32_t inLen);
uint32_t KvSymmCtxUpdate(KvSymmCtx* ctx, uint32_t encrypt, uint8_t* out, uint32_t* length,
                         const uint8_t* in, uint32_t inLen);
uint32_t KvSymmCtxFinal(KvSymmCtx* ctx, uint32_t encrypt, uint8_t* out, uint32_t* length);

// Output size of an update of inLen bytes (final 0) or of the rest of the message after it
// (final 1); 0xE0600004 when a final total cannot be whole blocks.
uint32_t KvSymmCtxEncryptSize(const KvSymmCtx* ctx, uint32_t* size, uint32_t inLen, uint32_t final);
uint32_t KvSymmCtxDecryptSize(const KvSymmCtx* ctx, uint32_t* size, uint32_t inLen, uint32_t final);

// The input followed by 1 to block bytes, each holding their count (a whole block when the
// input is aligned). block must be 1 to 255; in may be null when len is 0.
uint32_t KvPkcs7Pad(uint32_t block, const uint8_t* in, uint32_t len, uint8_t* out,
                    uint32_t* outLen);
// The length of padded data without its padding: 0xE0600004 unless the last byte n is 1 to
// block, at most len, and the last n bytes all hold n.
uint32_t KvPkcs7Unpad(uint32_t block, const uint8_t* data, uint32_t len, uint32_t* plainLen);
