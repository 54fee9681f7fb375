#pragma once
// Random wrappers over the process-wide random pool, and random identifiers.

#include <cstdint>

// Fills the buffer from the pool after a reseed; does nothing for a null buffer or n = 0.
// When the pool has no kernel entropy the buffer is left all zero.
void KvGetRand(void* buffer, uint32_t n);
// As KvGetRand, then replaces every zero byte by fresh pool bytes until none is zero.
void KvGetRandNoZero(void* buffer, uint32_t n);
// The same with a result: 0, KV_ERR_INVALID_PARAM, or KV_ERR_RANDOM (buffer all zero).
uint32_t KvGetRandNoZeroChecked(void* buffer, uint32_t n);
// Writes a random permutation of 1..n, every order equally likely; n = 0 or a null buffer does
// nothing. Without pool entropy the buffer is left all zero, never in a predictable order.
void KvGetRandCount(uint8_t* buffer, uint8_t n);
// The same with a result: 0, KV_ERR_INVALID_PARAM, or KV_ERR_RANDOM (buffer all zero).
uint32_t KvGetRandCountChecked(uint8_t* buffer, uint8_t n);
// Writes a random identifier "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (36 characters and the
// terminator) when the capacity exceeds 36; otherwise, or without pool entropy, the output is
// left an empty text.
void KvGenUuid(char* output, uint32_t capacity);
