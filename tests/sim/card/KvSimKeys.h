#pragma once
// Key pairs of container sides as OpenSSL keys: making, loading and describing them.

#include "KvSimCard.h"
#include "KvSimCardState.h"
#include "KvSimPkCrypto.h"

namespace KvSim {

// Key bytes that are wiped when they go.
struct BlkSecretTag {
    Bytes b;
    ~BlkSecretTag();
};

// A new key pair: RSA of bits (1024, 2048, 4096), or SM2 (bits 256).
BlkSimKeyPairTag MakeKeyPair(uint8_t alg, size_t bits);
// The key pair of an OpenSSL key (with its private half when it has one).
BlkSimKeyPairTag KeyPairOf(uint8_t alg, EVP_PKEY* key, bool withPrivate);
// The OpenSSL key of the private half (null without one) and of the public half.
SimPkey PrivateKeyOf(const BlkSimKeyPairTag& key);
SimPkey PublicKeyOf(const BlkSimKeyPairTag& key);
// The public key as the card hands it out: u32 bits, then X and Y (SM2) or the modulus and a
// 4-byte exponent (RSA).
Bytes PublicAnswer(const BlkSimKeyPairTag& key);
// Puts a key pair into a side of the container; a container holds one algorithm (6A80 when
// the other side holds another).
bool StoreKeyPair(CKvSimCardCtx& ctx, BlkSimContainerTag& c, uint8_t side, BlkSimKeyPairTag key,
                  BlkSimResponseTag& rsp);
// EF in its plain form: app cnt form(u32) length(u32) key blob, into the exchange side.
void ImportPlain(CKvSimCardCtx& ctx, const Bytes& value, BlkSimResponseTag& rsp);
// The work of a private-key operation with this key.
EnSimWork PrivateWork(const BlkSimKeyPairTag& key);

}  // namespace KvSim
