#pragma once
// The cipher operations on a session key, wherever the key lives: a token key object carries
// its operation's state on the token; a key kept on the host (SKF_SetSymmKey: the token takes
// no plain key) runs in software, ECB or CBC with optional padding, both directions.
//
// Lengths follow the output-buffer convention: *outLength is the capacity on entry and the
// length on return; a null output asks for the length. A finished operation (Final, or Whole)
// must be started again.

#include <cstdint>

#include "slot/keys/SlotSKeyRecords.h"
#include "slot/skf/SkfHandles.h"

// Starts an operation with the parameters' direction, padding and IV (the key's own type and
// mode). A key on the host in another mode than ECB or CBC: SAR_NOTSUPPORTYETERR.
uint32_t SkfKeyStart(SkfKeyRecord* key, const SlotCipherParams& params);
uint32_t SkfKeyUpdate(SkfKeyRecord* key, const uint8_t* in, uint32_t length, uint8_t* out,
                      uint32_t* outLength);
uint32_t SkfKeyFinal(SkfKeyRecord* key, uint8_t* out, uint32_t* outLength);
// A whole message of a started operation into one output (Update then Final).
uint32_t SkfKeyWhole(SkfKeyRecord* key, const uint8_t* in, uint32_t length, uint8_t* out,
                     uint32_t* outLength);
