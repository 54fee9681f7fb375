#pragma once
// Inside of the SM9 operations: the process-wide constants, key and point checks, hashing to
// the range [1, N - 1], random scalars, and the operations that take their random scalar
// from the caller. The public entry points (KvSm9.h) draw that scalar from the random pool;
// tests give the worked examples' values here.

#include <cstdint>
#include <memory>

#include "crypto/sm9/KvSm9.h"
#include "crypto/sm9/KvSm9Pairing.h"

namespace kvsm9 {

constexpr uint32_t kScalarBytes = 32;

// ---- process-wide constants (KvSm9Init) ----
bool Sm9IsReady();
const G1& Sm9P1();
const G2& Sm9P2();
// k P1 and k P2 from tables made at start-up, in time independent of k.
void MulP1(G1& r, const uint8_t k[kScalarBytes]);
void MulP2(G2& r, const uint8_t k[kScalarBytes]);

// ---- keys, points and pairings ----
// Ppub-s checked (on the twist, in G2) and g = e(P1, Ppub-s) with its comb for public
// exponents (comb may be null); the values of the last master key seen are kept, so a
// signer or verifier under one master key computes them once.
uint32_t SignMasterKey(const uint8_t ppubs[kG2Bytes], G2& pub, Fp12& g,
                       std::shared_ptr<const GtComb>* comb = nullptr);
// Ppub-e checked (on the curve) and g = e(Ppub-e, P2), kept in the same way.
uint32_t EncMasterKey(const uint8_t ppube[kG1Bytes], G1& pub, Fp12& g);
// A user key or P of verification: on the twist and in G2, else KV_SM9_ERR_BAD_KEY.
uint32_t UserG2Key(const uint8_t in[kG2Bytes], G2& out);
// UserG2Key for the P of KvSM9Verify2: the last few points that passed are kept, so that a
// signer's P is checked once rather than on every verification (the check of G2 costs more
// than a pairing).
uint32_t CheckedVerifyPoint(const uint8_t in[kG2Bytes], G2& out);
// e(P, Q) with its failures: KV_SM9_ERR_PAIRING, KV_SM9_ERR_NOT_IN_GT.
uint32_t CheckedPairing(Fp12& out, const G1& p, const G2& q);

// ---- hashing and scalars ----
// H1 and H2 of GM/T 0044: h in [1, N - 1] from the KDF of 0x01 || z or 0x02 || z.
uint32_t SM9_H1(const uint8_t* z, int32_t len, uint8_t h[kScalarBytes]);
uint32_t SM9_H2(const uint8_t* z, int32_t len, uint8_t h[kScalarBytes]);
// H1(ID || hid).
uint32_t IdentityHash(const char* id, uint8_t hid, uint8_t h1[kScalarBytes]);
// Q = [H1(ID || hid)]P1 + pub, the public key of an identity for encryption.
uint32_t IdentityPoint(const char* id, uint8_t hid, const G1& pub, G1& q);
// 1 <= k < N.
bool ScalarInRange(const uint8_t k[kScalarBytes]);
// Reads every byte whatever it finds: the bytes are key material, and an early exit would
// tell where the first non-zero one sits.
bool BytesAllZero(const uint8_t* k, int32_t n);
// Uniform in [1, N - 1] from the random pool: 0 or KV_SM9_ERR_RANDOM.
uint32_t RandomScalar(uint8_t r[kScalarBytes]);
// Draws a scalar into k when k is 32 zero bytes; checks it otherwise.
uint32_t ScalarOrDraw(uint8_t k[kScalarBytes]);

// ---- operations with the caller's random scalar r (1 <= r < N) ----
uint32_t SM9_Sign(const uint8_t ppubs[kG2Bytes], const uint8_t dsA[kG1Bytes], const uint8_t* msg,
                  int32_t len, const uint8_t r[kScalarBytes], uint8_t h[kScalarBytes],
                  uint8_t s[kG1Bytes]);
uint32_t SM9_Enc(int hid, const uint8_t ppube[kG1Bytes], const char* idB, const uint8_t* msg,
                 int32_t len, int32_t mode, int32_t cbc, const uint8_t* iv, int32_t k1Len,
                 int32_t k2Len, const uint8_t r[kScalarBytes], uint8_t* cipher,
                 uint32_t* cipherLen);
uint32_t SM9_KeyEncap(int hid, const uint8_t ppube[kG1Bytes], const char* idB, int32_t klen,
                      const uint8_t r[kScalarBytes], uint8_t c[kG1Bytes], uint8_t* k);

// SM9_Enc with r taken from `draw`, drawn again while the key K1 comes out all zero, as GM/T 0044
// has the sender do (a one-byte message meets such a K1 once in 256 encryptions). An empty message
// in key-stream mode has an empty K1, which no draw changes: it fails at once.
using Sm9DrawScalar = uint32_t (*)(uint8_t r[kScalarBytes]);
constexpr int kSm9EncDraws = 8;  // a zero K1 eight times running: 2^-64 for a non-empty K1
uint32_t SM9_EncDrawn(int hid, const uint8_t ppube[kG1Bytes], const char* idB, const uint8_t* msg,
                      int32_t len, int32_t mode, int32_t cbc, const uint8_t* iv, int32_t k1Len,
                      int32_t k2Len, Sm9DrawScalar draw, uint8_t* cipher, uint32_t* cipherLen);

// Runs an operation body, turning a failed allocation into KV_SM9_ERR_MEMORY and refusing
// calls before KvSm9Init.
template <typename Fn>
uint32_t Sm9Guard(Fn fn) {
    if (!Sm9IsReady()) {
        return KV_SM9_ERR_NOT_INIT;
    }
    try {
        return fn();
    } catch (...) {
        return KV_SM9_ERR_MEMORY;
    }
}

}  // namespace kvsm9
