#pragma once
// Argument checks shared by the session-key slot functions.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"

// The key length of a symmetric algorithm (KvSymmAlgId); 0xE0603004 for any other code.
uint32_t SlotSKeyAlgKeyLen(uint32_t algorithm, uint32_t* keyLength);
// Session-key creation and export. Without a wrapping key, output and outputLength must both be
// null and needNone 1. With one: RSA of 128, 256 or 512 bytes or SM2 of 32; an output needs
// outputLength, at least the wrapped length (RSA: the modulus; SM2: key length + 96), else
// 0xE060300C. Other failures 0xE0603004.
uint32_t SlotSKeyCheckParams(uint32_t algorithm, uint32_t needNone,
                             const BlkAsymKeyTag* wrappingKey, const uint8_t* output,
                             const uint32_t* outputLength);
