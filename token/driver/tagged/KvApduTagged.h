#pragma once
// The tagged 80 33 commands: data that opens with a one-byte tag, its length (one or two
// bytes) and the operation's fields. Media id, the E0 item, the device key's PIN information,
// key objects, and tagged forms of application creation, key generation, deletion, private-key
// operations and imports that newer devices and the signing side use.
//
// app, cnt: application and container ids; key specifications 1 exchange, 2 signing.
// Conventions and results as in KvApdu.h.

#include <cstdint>

#include "driver/apdu/KvApdu.h"
#include "driver/device/KvApduApp.h"
#include "driver/key/KvApduKeyTypes.h"

// D0 (hooked): a media id of at most 57 bytes.
uint32_t KvApduSetMediaId(uint32_t device, const uint8_t* value, uint32_t length);
// D1 (direct): asks for `requested` bytes (at most 41); the value goes to out, its length to
// *outLen. A value longer than *outLen gives KV_ERR_APDU_TOO_LONG with the needed length.
uint32_t KvApduGetMediaId(uint32_t device, uint32_t requested, uint8_t* out, uint32_t* outLen);
// E0 (hooked): the E0 item, at most 247 bytes; KvApduClearE0 empties it.
uint32_t KvApduSetE0(uint32_t device, const uint8_t* value, uint32_t length);
uint32_t KvApduClearE0(uint32_t device);
// E3 (direct): the device key's maximum and remaining tries and default flag, each optional.
uint32_t KvApduGetDevPinInfo(uint32_t device, uint32_t selector, uint32_t* maximum,
                             uint32_t* remaining, uint32_t* defaultFlag);
// E4 (hooked): application creation with the edition's two values; the record is turned into
// big-endian in place as with 80 20.
uint32_t KvApduAppCreateTlv(uint32_t device, BlkTokenAppRecordTag* record, uint32_t value1,
                            uint32_t value2);

// Key objects of a container (all direct). The card numbers them per side: public key 1,
// private key 2 and certificate 3 on the exchange side, 4, 5 and 6 on the signing side; E9
// refuses a kind of the other side than its key specification with 6A80.
constexpr uint32_t KV_TOK_KEY_OBJ_VALUES = 7;
constexpr uint32_t KV_TOK_KIND_PUB = 1;
constexpr uint32_t KV_TOK_KIND_PRIV = 2;
constexpr uint32_t KV_TOK_KIND_CERT = 3;
// The card's kind of a key object (KV_TOK_KIND_*) on the side of a key specification.
inline uint32_t KvApduKeyObjKind(uint32_t kind, KvKeySpec keySpec) {
    return KvKeySpecSigning(keySpec) ? kind + 3 : kind;
}
uint32_t KvApduCreateKeyObj(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kind,
                            uint32_t size, uint32_t word1, uint32_t word2, uint32_t word3);
// E6: seven u32 values; values may be null (then only the answer is checked).
uint32_t KvApduGetKeyObjInfo(uint32_t device, uint32_t app, uint32_t cnt, uint32_t* values);
// E7: the object's data by the output-buffer rule; an answer of 3 bytes or fewer gives
// KV_ERR_TOK_KEY_OBJ_SHORT.
uint32_t KvApduReadKeyObj(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kind,
                          uint32_t length, uint8_t* out, uint32_t* outLen);
// E8: null data gives KV_ERR_INVALID_PARAM.
uint32_t KvApduWriteKeyObj(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kind,
                           const uint8_t* data, uint32_t length);
// E9: status 6A93 (nothing to delete) is success.
uint32_t KvApduDeleteKeyObj(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                            uint32_t kind);

// EA (direct): a key pair of one side, RSA 1,024/2,048/4,096 or SM2 256 bits.
uint32_t KvApduGenKeyPairTlv(uint32_t device, uint32_t app, uint32_t cnt, uint32_t asymAlg,
                             uint32_t bits, KvKeySpec keySpec, BlkAsymKeyTag* key);
// Parts of a container side that EB and EC delete.
constexpr uint32_t KV_TOK_PART_CERT = 16;
constexpr uint32_t KV_TOK_PART_KEY_PAIR = 32;
// EB (key pair) or EC (certificate) (direct); another part gives KV_ERR_TOK_BAD_KEY_PART.
uint32_t KvApduDeleteKeyPart(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                             uint32_t part);

// ED (hooked) SM2 signature over data with a signer identity (which may be empty); r || s
// into sig. Null data gives KV_ERR_INVALID_PARAM.
uint32_t KvApduSm2SignTlv(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                          const uint8_t* id, uint32_t idLen, const uint8_t* data, uint32_t dataLen,
                          uint8_t* sig, uint32_t* sigLen);
// ED (hooked) raw RSA private-key operation on a padded block; the result by the output-buffer
// rule.
uint32_t KvApduPrivKeyOpRsa(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                            const uint8_t* block, uint32_t length, uint8_t* out, uint32_t* outLen);
// ED (hooked) SM2 decryption of x(n) y(n) hash(32) cipher (length bytes in all).
uint32_t KvApduPrivKeyOpSm2(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                            uint32_t coordLen, const uint8_t* cipher, uint32_t length, uint8_t* out,
                            uint32_t* outLen);

// EF (hooked): a key blob whose first u32 is in host order.
uint32_t KvApduImportKeyPairTlv(uint32_t device, uint32_t app, uint32_t cnt, uint32_t flags,
                                const uint8_t* blob, uint32_t length);
// The flags byte of the envelope imports: 0x03 signing side, 0x01 exchange side, 0x04 added
// when the entry's second flag is 2.
uint8_t KvTokEnvelopeFlags(KvKeySpec keySpec, uint32_t flag2);
// EF (hooked): an SM2 ENVELOPEDKEYBLOB.
uint32_t KvApduImportEnvEccKeyTlv(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                                  uint32_t flag2, const uint8_t* blob, uint32_t blobLen);
// EF (hooked): an RSA key pair under a wrapped key; a 4,096-bit key goes in three commands,
// each sent after the previous one succeeded, and needs a private part of at least 1,280
// bytes (else KV_ERR_TOK_ENVELOPE_SHORT).
uint32_t KvApduImportEnvRsaKeyTlv(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                                  uint32_t flag2, uint32_t symmBit, uint32_t mode,
                                  const uint8_t* wrapped, uint32_t wrappedLen, uint32_t bits,
                                  const uint8_t* priv, uint32_t privLen);
// F7 (hooked): session-key import, wrapped key at most 242 bytes.
uint32_t KvApduImportSessionKeyTlv(uint32_t device, uint32_t app, uint32_t cnt, uint32_t symmBit,
                                   uint32_t mode, const uint8_t* wrapped, uint32_t length,
                                   uint32_t* kid);
