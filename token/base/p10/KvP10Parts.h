#pragma once
// Pieces shared by the request builder's files: the info tree, the signature sizes, the
// wrapping of info, algorithm and signature, and the challenge password setting.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "platform/encoding/KvBer.h"
#include "base/p10/KvP10.h"

constexpr uint32_t KV_P10_PASSWORD_MAX = 64;

// The attributes next to an attribute key, and the layout of the SM2 key block.
constexpr char KV_P10_CHALLENGE_PASSWORD_OID[] = "1.2.840.113549.1.9.7";
constexpr char KV_P10_ATTR_KEY_OID[] = "1.2.840.113549.1.9.63";
constexpr uint32_t KV_P10_SM2_BLOCK_TAG = 0xB400;
constexpr uint32_t KV_P10_SM2_BLOCK_BITS = 256;
constexpr uint32_t KV_P10_SM2_BLOCK_X = 8;
constexpr uint32_t KV_P10_SM2_BLOCK_Y = 72;

// Bytes of a signature as the token hands it over for this key: the RSA key length, 64 for
// SM2, twice the coordinate length for a named curve; 0 for any other key.
uint32_t KvP10SignatureSize(const BlkAsymKeyTag* key);
// Whether a record holds a key a request can be made for.
bool KvP10KeyUsable(const BlkAsymKeyTag* key);

// The CertificationRequestInfo tree of a context whose key and subject are set.
uint32_t KvP10NewInfo(const KvP10Ctx* ctx, BlkBerTreeTag** out);
// The key of a CertificationRequestInfo's SubjectPublicKeyInfo; the outer SEQUENCE must span
// the input exactly.
uint32_t KvP10InfoPublicKey(const uint8_t* info, uint32_t infoLen, BlkAsymKeyTag* key);
// SEQUENCE { info, algorithm, BIT STRING signature }, with a curve signature r || s written
// as DER first; output-buffer convention.
uint32_t KvP10Wrap(const uint8_t* info, uint32_t infoLen, const uint8_t* algId, uint32_t algIdLen,
                   const BlkAsymKeyTag* key, const uint8_t* signature, uint8_t* out,
                   uint32_t* length);

// The current challenge password (NUL-terminated) into out of KV_P10_PASSWORD_MAX + 1 bytes.
void KvP10ChallengePassword(char* out);
