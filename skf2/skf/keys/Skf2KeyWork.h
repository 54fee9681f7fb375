#pragma once
// Steps the key functions share: a fresh session key from the card, and the ECB decryption
// that opens an enveloped private key.

#include <cstddef>
#include <cstdint>

#include "skf2/card/Skf2RsaKey.h"
#include "skf2/base/Skf2Wipe.h"
#include "skf2/usb/ZrTransport.h"

// An RSA private key record, wiped when it goes.
struct CSkf2PrivateKey {
    CSP_RSA_PRIVATE_KEY key = {};

    CSkf2PrivateKey() = default;
    CSkf2PrivateKey(const CSkf2PrivateKey&) = delete;
    CSkf2PrivateKey& operator=(const CSkf2PrivateKey&) = delete;
    ~CSkf2PrivateKey() { Skf2Wipe(&key, sizeof(key)); }
};

// Sixteen random bytes of the card (two challenges of eight).
bool Skf2CardSessionKey(zr_handle* h, uint8_t key[16]);

// ECB decryption of `n` bytes (a multiple of 16) with a 16-byte key, no padding removed: SM4
// ECB (0x401) on the host; any other identifier on the card, SM1 for 0x101 and SSF33 else.
bool Skf2OpenEnvelopeEcb(zr_handle* h, uint32_t algId, const uint8_t key[16], const uint8_t* in,
                         size_t n, uint8_t* out);
