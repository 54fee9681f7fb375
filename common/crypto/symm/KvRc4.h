#pragma once
// RC4 key stream.

#include <cstdint>

// The generator state; it carries over between KvRc4Crypt calls, so one stream may be
// applied in pieces.
struct BlkRc4StateTag {
    uint32_t i;
    uint32_t j;
    uint32_t s[256];
};

// Key scheduling with the key bytes repeated; a null pointer or a length <= 0 does nothing.
void KvRc4Setup(BlkRc4StateTag* state, const uint8_t* key, int32_t keyLen);

// XORs the next len bytes of the key stream into data in place.
void KvRc4Crypt(BlkRc4StateTag* state, uint8_t* data, int32_t len);
