#pragma once
// SM2 (GB/T 32918 / GM/T 0003) on the recommended curve: keys, signatures with the user hash
// Z, encryption and decryption, and key agreement. Numbers are 32 big-endian bytes; user IDs
// are NUL-terminated texts, null or empty meaning the default ID "1234567812345678".

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "crypto/hash/KvHashCore.h"
#include "platform/base/KvResult.h"

constexpr uint32_t KV_SM2_ORDER_C1C2C3 = 1;
constexpr uint32_t KV_SM2_ORDER_C1C3C2 = 2;
constexpr uint32_t KV_SM2_CIPHER_OVERHEAD = 96;  // C1 (64) and C3 (32)
extern const char* const KV_SM2_DEFAULT_ID;

uint32_t KvSm2GenKey(uint8_t* d, uint8_t* x, uint8_t* y);
uint32_t KvSm2ExportPubKey(const uint8_t* d, uint8_t* x, uint8_t* y);
uint32_t KvSm2Sign(const uint8_t* d, const uint8_t* e, uint8_t* r, uint8_t* s);
uint32_t KvSm2SignMsg(const uint8_t* d, const uint8_t* msg, int32_t len, uint8_t* sig,
                      int32_t* sigLen);
uint32_t KvSm2Verify(const uint8_t* x, const uint8_t* y, const uint8_t* e, const uint8_t* r,
                     const uint8_t* s);
// Signing keeps state per key for the process: (1 + d)^-1, the public key, Z of the default
// ID and nonces made ahead. This wipes what is kept for d; a caller that drops a private key
// calls it (else the state goes when newer keys need its slot, or with the process). Always 0;
// KV_ERR_INVALID_PARAM for null.
uint32_t KvSm2KeyRelease(const uint8_t* d);
uint32_t KvSm2GetZa(const char* id, const uint8_t* x, const uint8_t* y, uint8_t* z);
// Z over an ID given by its bytes (it may hold any byte, NUL included); empty: the default ID.
uint32_t KvSm2GetZaBytes(const uint8_t* id, uint32_t idLen, const uint8_t* x, const uint8_t* y,
                         uint8_t* z);
// SM3 of the data, preceded by Z of the key's public key (default ID) when withZ is 1.
// Returns 32, or 0 for a zero length, null data or output, or (with Z) a key that is not SM2.
uint32_t KvSm3Hash(int32_t withZ, const BlkAsymKeyTag* key, const uint8_t* data, int32_t len,
                   uint8_t* out);

uint32_t KvSm2Enc(const uint8_t* x, const uint8_t* y, const uint8_t* input, int32_t len,
                  uint8_t* output, uint32_t* outputLen);
uint32_t KvSm2EncWithMode(const uint8_t* x, const uint8_t* y, const uint8_t* input, uint32_t len,
                          uint8_t* output, uint32_t* outputLen, uint32_t order);
// State of a streamed encryption; the caller clears it before the first piece of a message.
struct BlkSm2EncCtxTag {
    uint32_t started;     // 0: the next call chooses k and emits C1 first
    uint8_t x2y2[64];     // k x P_B
    uint32_t counter;     // next key-derivation counter
    uint32_t streamSeen;  // 1 once a key-stream byte was not zero
    BlkSm3CtxTag c3;      // SM3 over x2 || M so far
};

// One piece of a streamed encryption: C1 (first call only), the piece's C2 and, on the last
// call, C3. Pieces before the last carry a multiple of 64 bytes; the last carries at least
// one. Output size rules as KvSm2EncWithMode. The output is C1 || C2 || C3 across the calls.
// The state holds key material until the last call (or a failure) clears it.
uint32_t KvSm2EncEx(const uint8_t* x, const uint8_t* y, int32_t last, BlkSm2EncCtxTag* state,
                    const uint8_t* input, uint32_t len, uint8_t* output, uint32_t* outputLen);
uint32_t KvSm2Dec(const uint8_t* d, const uint8_t* input, uint32_t len, uint8_t* output,
                  uint32_t* outputLen);
uint32_t KvSm2DecWithMode(const uint8_t* d, const uint8_t* input, uint32_t len, uint8_t* output,
                          uint32_t* outputLen, uint32_t order);

// ---- key agreement (GB/T 32918.3, without the optional confirmation values) ----
constexpr uint32_t KV_SM2_AGT_HEAD = 0x41475458;
constexpr uint32_t KV_SM2_AGT_TAIL = 0x54544741;

struct BlkSm2AgtCtxTag {
    uint32_t head;
    uint8_t za[32];
    uint8_t ta[32];
    uint32_t tail;
};

// The sponsor's side, step one: Z_A and t_A. An ephemeral record whose algorithm word is 0 is
// filled with a fresh key pair; its private part is cleared before return (the record keeps
// R_A, which the sponsor sends). The context is freed with KvSm2AgtSponsorFinal.
uint32_t KvSm2AgtSponsorInit(const char* sponsorId, const BlkAsymKeyTag* sponsorKey,
                             BlkAsymKeyTag* ephemeral, BlkSm2AgtCtxTag** ctx);
// The sponsor's key from the responder's public key and ephemeral point. Points off the
// curve, and a shared point at infinity, are refused (KV_ERR_INVALID_DATA).
uint32_t KvSm2AgtSponsorGenSKey(const BlkSm2AgtCtxTag* ctx, const char* responderId,
                                const BlkAsymKeyTag* responderPub,
                                const BlkAsymKeyTag* responderEphemeral, uint32_t keyLen,
                                uint8_t* key);
// The responder's key; fills the responder's ephemeral record (r_B, R_B) for the reply.
uint32_t KvSm2AgtResponderGenSKey(const char* sponsorId, const BlkAsymKeyTag* sponsorPub,
                                  const BlkAsymKeyTag* sponsorEphemeral, const char* responderId,
                                  const BlkAsymKeyTag* responderKey, uint32_t keyLen,
                                  BlkAsymKeyTag* responderEphemeral, uint8_t* key);
uint32_t KvSm2AgtSponsorFinal(BlkSm2AgtCtxTag** ctx);
