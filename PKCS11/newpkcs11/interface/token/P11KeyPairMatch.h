#pragma once
// Finding the container key spec a key or certificate object belongs to by its key: public keys
// compared with the container's keys and certificates, and, for a public key whose container
// shows no certificate, a trial signature (and decryption) with the container's private key.
// The edition's alternative placement hooks use it; the PIN prompts of the trials are its only
// user interaction.
//
// Results are CK_RV values or the slot layer's codes; inside the container walk a failed test
// only means no match.

#include <cstddef>
#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "p11/types/KvP11Types.h"
#include "p11/types/P11Rc.h"

// Container and key spec for a new object of storage kind 1 (certificate), 2 (public key) or 3
// (private key): the first key spec (1 before 2, containers in order) whose key matches, else a
// free container (P11FindFreeContainer).
P11Rc P11LocateObjectContainer(uint32_t slotId, uint32_t app, uint32_t kind, const uint8_t* blob,
                               size_t length, uint32_t* container, uint32_t* keySpec);
// CKR_OK when both are RSA keys of one length with equal modulus and exponent, or SM2 keys with
// equal points; else CKR_FUNCTION_FAILED.
CK_RV P11PubKeyEqual(const BlkAsymKeyTag& a, const BlkAsymKeyTag& b);
// The same with a certificate's subject key.
CK_RV P11CertKeyEqual(const uint8_t* der, size_t length, const BlkAsymKeyTag& key);
// 0 when the key spec's private key pairs with `key`: it signs a test hash on the token (asking
// the user PIN once when needed) and the signature verifies with `key`.
P11Rc P11CheckKeyPair(uint32_t slotId, uint32_t container, uint32_t keySpec,
                      const BlkAsymKeyTag& key);
// The same by decryption: a test text enciphered with `key` (RSA) is deciphered on the token.
P11Rc P11CheckKeyPairDecrypt(uint32_t container, uint32_t keySpec, const BlkAsymKeyTag& key);
