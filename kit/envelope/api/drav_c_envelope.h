#pragma once
// The kit's envelope, public-key and symmetric-cipher exports.
//
// Envelopes: a fresh 16-byte key encrypts the data, and the key is encrypted to the recipient.
// The standard forms (PKCS#7 envelopedData for an RSA recipient, the GM/T 0010 SM2_Envelope for
// an SM2 one) always use SM4-ECB with PKCS#5 padding for the content; the vendor RSA envelope is
// 256 bytes of RSA-2048 PKCS#1 v1.5 ciphertext of the key followed by the data encrypted with an
// algorithm both sides agree on outside the envelope.
//
// Symmetric algorithms: DRAV_SYM_QRTN (6, the kit's message cipher, 16-byte key) and
// DRAV_SYM_SM4_ECB (1025, with PKCS#5 padding) run in software; any other GM/T 0006 identifier
// only in a token.
//
// Every output follows the kit's rule (base/drav_c_output.h): a null buffer asks for the size,
// a short capacity gets DRAV_E_BUFFER_TOO_SMALL with the size, and nothing of a plaintext is
// written until it is whole and its padding checked. Token exports follow the token-operation
// pattern (api/drav_c_area.h): -1 for a missing handle or context, the area closed on every
// path.

#include <cstdint>

#include "api/drav_c_api.h"
#include "envelope/api/drav_envelope.h"

constexpr uint32_t DRAV_SYM_QRTN = 6;
constexpr uint32_t DRAV_SYM_SM4_ECB = 1025;
// The length of the encrypted key that starts a vendor RSA envelope.
constexpr uint32_t DRAV_VELTO_KEY_BLOCK = 256;
