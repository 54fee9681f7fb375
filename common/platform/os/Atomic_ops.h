#pragma once
// 32-bit atomic operations (sequentially consistent) and the sleeping spin lock built on them.
// A null word makes every function do nothing and return 0.

#include <cstdint>

// 1 when *word held `expected` and now holds `value`, else 0.
uint32_t KvAtomicCAS32(uint32_t* word, uint32_t expected, uint32_t value);
// The value *word held before; the swap happened when it equals `expected`.
uint32_t KvAtomicCASVal32(uint32_t* word, uint32_t expected, uint32_t value);
// Both return the previous value.
uint32_t KvAtomicAdd32(uint32_t* word, uint32_t n);
uint32_t KvAtomicSub32(uint32_t* word, uint32_t n);

// Spin lock on a word (0 free, 1 held): waiters sleep 10 ms between attempts. GetLock returns
// 1 once the lock is held; ReleaseLock returns 1 when the word was held and is now free.
uint32_t KvAtomicGetLock(uint32_t* word);
uint32_t KvAtomicReleaseLock(uint32_t* word);
