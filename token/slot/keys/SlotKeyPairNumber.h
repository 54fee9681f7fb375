#pragma once
// Which of a container's two key pairs an operation uses. Every slot function numbers them
// 1 exchange, 2 signing. Callers whose own interface numbers them the other way (1 signing,
// 2 exchange, or a signing flag) convert here and nowhere else.

#include <cstdint>

#include "base/KvTokenIds.h"

constexpr uint32_t KV_SLOT_KEY_EXCHANGE = 1;
constexpr uint32_t KV_SLOT_KEY_SIGNING = 2;

inline bool SlotKeyPairValid(uint32_t keyPair) {
    return keyPair == KV_SLOT_KEY_EXCHANGE || keyPair == KV_SLOT_KEY_SIGNING;
}
inline bool SlotKeyPairValid(KvKeySpec keyPair) {
    return SlotKeyPairValid(KvRaw(keyPair));
}

// A key pair numbered 1 signing, 2 exchange, as the slot layer numbers it; 0 (no key pair) for
// any other value, so that the slot function refuses it.
constexpr uint32_t SlotKeyPairFromSigningFirst(uint32_t signingFirst) {
    return signingFirst == 1 ? KV_SLOT_KEY_SIGNING : signingFirst == 2 ? KV_SLOT_KEY_EXCHANGE : 0;
}

// The key pair a signing flag selects (true: signing, false: exchange).
constexpr uint32_t SlotKeyPairFromSignFlag(bool signing) {
    return signing ? KV_SLOT_KEY_SIGNING : KV_SLOT_KEY_EXCHANGE;
}
