#pragma once
// The MAC of the card's secure messaging (ISO/IEC 9797-1): a DES CBC-MAC over data the caller
// has already padded, whose first 8-byte block is the initial value (taken as it stands, not
// enciphered). A 16-byte key adds the final step of MAC algorithm 3 (the retail MAC: decrypt
// with key bytes 8..15, encrypt with bytes 0..7); any other key length of at least 8 bytes is
// MAC algorithm 1 under bytes 0..7. A trailing partial block is ignored.

#include <cstdint>

constexpr int SKF2_MAC_MAX_DATA = 128;

// Writes the first 4 bytes of the final value. 0, or -1 for null buffers, data of fewer than
// 8 or more than SKF2_MAC_MAX_DATA bytes, or a key shorter than 8 bytes.
int MacOpt(const uint8_t* data, int len, uint8_t mac[4], const uint8_t* key, int keyLen);
