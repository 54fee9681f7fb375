#pragma once
// The process-wide random pool. Every random byte of the library comes from here: keys,
// nonces, IVs, prime candidates, scalars and identifiers.
//
// The pool is a message-digest pool (a 1,023-byte state stirred with MD5) that is seeded only
// from the kernel (getrandom(2)). When the kernel gives no entropy the requests fail with
// KV_ERR_RANDOM and leave the caller's buffer cleared; nothing the caller mixes in makes the
// pool count as seeded. A child process draws fresh kernel entropy before its first output, so
// parent and child never produce the same bytes.

#include <cstdint>

// Fills buf with n random bytes: 0; KV_ERR_INVALID_PARAM for n = 0 or a null buffer;
// KV_ERR_RANDOM when the pool has no kernel entropy (the buffer is then all zero).
uint32_t tinyRandBytes(void* buf, uint32_t n);
// As tinyRandBytes, after first mixing in the time, the process and thread ids and 32 bytes
// of pool output.
uint32_t tinyRandBytesEx(void* buf, uint32_t n);
// Mixes caller bytes into the pool: 0, or KV_ERR_INVALID_PARAM for n <= 0 or null bytes.
uint32_t tinyRandSeed(const void* bytes, int32_t n);

namespace tinycrypto {

// 1 when the output is backed by kernel entropy, 0 otherwise (the buffer is then cleared).
int RAND_bytes(uint8_t* buf, int32_t n);
// Mixes n bytes into the pool. The entropy estimate is not counted: the pool counts as
// seeded from kernel entropy alone.
void RAND_add(const void* buf, int32_t n, int32_t entropy);
void RAND_seed(const void* buf, int32_t n);
// 1 when the pool holds kernel entropy for this process.
int RAND_status();

}  // namespace tinycrypto
