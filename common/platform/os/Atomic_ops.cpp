#include "platform/os/Atomic_ops.h"

uint32_t KvAtomicCAS32(uint32_t* word, uint32_t expected, uint32_t value) {
    if (word == nullptr) {
        return 0;
    }
    return __atomic_compare_exchange_n(word, &expected, value, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST)
               ? 1
               : 0;
}

uint32_t KvAtomicCASVal32(uint32_t* word, uint32_t expected, uint32_t value) {
    if (word == nullptr) {
        return 0;
    }
    // On failure the builtin stores the word's current value into `expected`; on success
    // `expected` already is the previous value.
    __atomic_compare_exchange_n(word, &expected, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}

uint32_t KvAtomicAdd32(uint32_t* word, uint32_t n) {
    if (word == nullptr) {
        return 0;
    }
    return __atomic_fetch_add(word, n, __ATOMIC_SEQ_CST);
}

uint32_t KvAtomicSub32(uint32_t* word, uint32_t n) {
    if (word == nullptr) {
        return 0;
    }
    return __atomic_fetch_sub(word, n, __ATOMIC_SEQ_CST);
}
