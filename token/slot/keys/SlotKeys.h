#pragma once
// Key pairs, asymmetric ciphers, session keys and SM2 key agreement of a container.
//
// Handles: a container handle is slot | application << 8 | container << 16; a session key or an
// SM2 agreement in progress is a SlotSKeyHandle (u64): the container handle in the low half,
// the token driver's key or agreement id in the high half. Device-level session keys use
// application 0xFF and container 0xFFFF. Key specs: SlotKeyPairNumber.h.
//
// Results: 0xE0603004 bad key spec, algorithm, bit length, mode, symmetric code, wrapping key or
// missing argument; 0xE060300C the output for a wrapped session key is too small; 0xE060310B no
// memory for decryption; 0xE060300A the key-generation notice could not be opened; 0xE0600013
// temporary key pairs, and key handles on a token type other than 2; 0xE0603001 what the token
// driver does not offer. Token answers (0xE0616982 not logged in, ...) pass unchanged.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "slot/client/SlotClient.h"
#include "slot/keys/SlotEnvKey.h"
#include "slot/keys/SlotKeyCompact.h"
#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/keys/SlotSKeyRecords.h"

// Asymmetric mode of SlotCntEnc and SlotCntDec: the low 8 bits go to the token driver; this
// bit also asks for the raw result (no PKCS#1 removal after RSA decryption, raw RSA block on
// encryption).
constexpr uint32_t KV_SLOT_ASYM_RAW = 0x80000000;
// The SM2 cipher-text form of the mode (C1 C3 C2 expected by the token).
constexpr uint32_t KV_SLOT_ASYM_SM2_FORM = 1;

// The slot functions of this group and their SlotCall_ stubs (SlotClient.h).
#define KV_SLOT_ENTRY KV_SLOT_DECLARE
#include "slot/keys/SlotKeysEntries.def"
#undef KV_SLOT_ENTRY
