#pragma once
// 32-bit atomic operations (sequentially consistent); the spin lock built on them is
// KvPidSpinLock.h.
// A null word makes every function do nothing and return 0.

#include <cstdint>

// 1 when *word held `expected` and now holds `value`, else 0.
uint32_t KvAtomicCAS32(uint32_t* word, uint32_t expected, uint32_t value);
// The value *word held before; the swap happened when it equals `expected`.
uint32_t KvAtomicCASVal32(uint32_t* word, uint32_t expected, uint32_t value);
// Both return the previous value.
uint32_t KvAtomicAdd32(uint32_t* word, uint32_t n);
uint32_t KvAtomicSub32(uint32_t* word, uint32_t n);
