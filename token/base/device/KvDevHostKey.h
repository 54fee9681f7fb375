#pragma once
// The host's ephemeral RSA-1,024 key of a key exchange with a token (secure-channel modes 2
// and 3, the HID link key): the token encrypts its key to the modulus, the host decrypts (and
// in mode 2 signs) with the private half, which is wiped with the object.

#include <cstdint>

#include "crypto/asym/KvRsa.h"
#include "platform/base/KvWiped.h"

constexpr uint32_t KV_DEV_HOST_RSA = 128;

struct CKvHostRsaKey {
    uint8_t n[KV_DEV_HOST_RSA] = {};
    uint8_t e[4] = {};
    KvWipedArray<KV_DEV_HOST_RSA> d;
    KvWipedArray<KV_DEV_HOST_RSA / 2> p, q, dp, dq, qinv;

    uint32_t Generate() {
        return KvRsaGen(1024, n, e, d.data(), p.data(), q.data(), dp.data(), dq.data(),
                        qinv.data());
    }
    // The raw private operation over a 128-byte block.
    uint32_t Private(const uint8_t* in, uint8_t* out) const {
        return KvRsaDec(KV_DEV_HOST_RSA, p.data(), q.data(), dp.data(), dq.data(), qinv.data(), in,
                        out);
    }
};
