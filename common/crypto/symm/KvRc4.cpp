#include "crypto/symm/KvRc4.h"

void KvRc4Setup(BlkRc4StateTag* state, const uint8_t* key, int32_t keyLen) {
    if (state == nullptr || key == nullptr || keyLen <= 0) {
        return;
    }
    state->i = 0;
    state->j = 0;
    for (uint32_t n = 0; n < 256; ++n) {
        state->s[n] = n;
    }
    uint32_t j = 0;
    for (uint32_t n = 0; n < 256; ++n) {
        j = (j + state->s[n] + key[n % static_cast<uint32_t>(keyLen)]) & 0xff;
        const uint32_t t = state->s[n];
        state->s[n] = state->s[j];
        state->s[j] = t;
    }
}

void KvRc4Crypt(BlkRc4StateTag* state, uint8_t* data, int32_t len) {
    if (state == nullptr || data == nullptr || len <= 0) {
        return;
    }
    uint32_t i = state->i;
    uint32_t j = state->j;
    uint32_t* s = state->s;
    for (int32_t n = 0; n < len; ++n) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        const uint32_t t = s[i];
        s[i] = s[j];
        s[j] = t;
        data[n] ^= static_cast<uint8_t>(s[(s[i] + s[j]) & 0xff]);
    }
    state->i = i;
    state->j = j;
}
