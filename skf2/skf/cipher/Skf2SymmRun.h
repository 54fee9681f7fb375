#pragma once
// One run of a session key's cipher over whole blocks, without padding: SM4 on the host, SM1
// and SSF33 on the card (pieces of 112 bytes in ECB, single blocks in CBC). Identifiers the
// driver does not know fail here, in single- and multi-part calls alike.

#include <cstddef>
#include <cstdint>

#include "skf2/skf/frame/Skf2Call.h"

// True for the CBC identifiers (SM1, SSF33, SM4).
bool Skf2IsCbc(uint32_t algId);
// True for the identifiers the driver runs.
bool Skf2KnownCipher(uint32_t algId);

// Runs `n` bytes (a multiple of 16) with the handle's key; CBC starts from `iv` (16 bytes,
// which the run does not change). `out` holds n bytes. SAR_OK or SAR_FAIL.
ULONG Skf2RunCipher(CSkf2Token& token, const ZQ_SKF_HANDLE& key, bool encrypt, const uint8_t iv[16],
                    const uint8_t* in, size_t n, uint8_t* out);

// The handle's IV as a 16-byte block: its IV length's bytes, the rest zero.
void Skf2HandleIv(const ZQ_SKF_HANDLE& key, uint8_t iv[16]);
