#pragma once
// Key specs of the slot layer: which of a container's two key pairs an operation uses. Every
// slot function numbers them 1 exchange, 2 signing. Callers whose own interface numbers them
// the other way (1 signing, 2 exchange, or a signing flag) convert here and nowhere else.

#include <cstdint>

constexpr uint32_t KV_SLOT_KEY_SPEC_EXCHANGE = 1;
constexpr uint32_t KV_SLOT_KEY_SPEC_SIGNING = 2;

inline bool SlotKeySpecValid(uint32_t keySpec) {
    return keySpec == KV_SLOT_KEY_SPEC_EXCHANGE || keySpec == KV_SLOT_KEY_SPEC_SIGNING;
}

// A key spec numbered 1 signing, 2 exchange as the slot layer numbers it; 0 (no key spec) for
// any other value, so that the slot function refuses it.
constexpr uint32_t SlotKeySpecFromSigningFirst(uint32_t signingFirst) {
    return signingFirst == 1   ? KV_SLOT_KEY_SPEC_SIGNING
           : signingFirst == 2 ? KV_SLOT_KEY_SPEC_EXCHANGE
                               : 0;
}

// The key pair a signing flag selects (true: signing, false: exchange).
constexpr uint32_t SlotKeySpecFromSignFlag(bool signing) {
    return signing ? KV_SLOT_KEY_SPEC_SIGNING : KV_SLOT_KEY_SPEC_EXCHANGE;
}
