#pragma once
// Private keys created on the token. The token takes a private key only inside an envelope it
// can open: the key enciphered under a fresh SM4 key, and that key enciphered to the public key
// of the container's signing key pair (generated first when the container has none). The key's
// attributes, without its values, become the key spec's private-key entry.
//
// The caller holds the slot's device lock; the PIN dialog of the import runs while it is held.

#include <cstddef>
#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "p11/object/P11AttrBlob.h"
#include "p11/types/P11Rc.h"

// Imports the private key of a key blob into the container's key spec and stores its entry.
// Incomplete or unsupported key values: CKR_MECHANISM_INVALID before the token is touched. A key
// of another algorithm than the keys already in the container: CKR_TEMPLATE_INCONSISTENT.
P11Rc P11TokPrivWrite(uint32_t slotId, uint32_t container, uint32_t keySpec, const uint8_t* blob,
                      size_t length);
// Only the private-key entry, from a changed key blob.
P11Rc P11TokPrivRecordWrite(uint32_t container, uint32_t keySpec, const uint8_t* blob,
                            size_t length);

// The envelope's parts: the wrapped SM4 key and the enciphered private key.
struct P11KeyEnvelope {
    P11Bytes wrapped;
    P11Bytes encrypted;
    uint32_t keyType = 0;  // 0, 1, 2: RSA 1,024, 2,048, 4,096 bits; 128: SM2
};
// Builds the envelope of `key` (RSA or SM2, with its private values) to the public key
// `wrapping` of the same algorithm, under `sessionKey` (16 bytes).
P11Rc P11BuildKeyEnvelope(const BlkAsymKeyTag& key, const BlkAsymKeyTag& wrapping,
                          const uint8_t* sessionKey, P11KeyEnvelope* envelope);
