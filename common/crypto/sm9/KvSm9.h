#pragma once
// SM9 identity-based cryptography (GM/T 0044) on the standard's 256-bit BN curve: master and
// user keys, signatures, encryption, key encapsulation and the four-step key exchange.
//
// Call KvSm9Init once before any other SM9 function and KvSm9Release at the end; the two
// must not run while another SM9 call is in progress. In between, every call may run on any
// thread.
//
// Encodings (big-endian, no prefix bytes): scalars 32 bytes; G1 points x || y (64 bytes);
// G2 points x1 || x0 || y1 || y0 (128 bytes, x = x0 + x1 u); pairing values 384 bytes.
// Identities are NUL-terminated texts; hid is the function identifier byte of GM/T 0044 (the
// low byte of the int). A master key buffer of 32 zero bytes is replaced by a fresh key drawn
// from the random pool. Every received or stored point is checked (on its curve and in its
// group) before use. Results are the small codes below, not 0xE060xxxx codes.

#include <cstdint>

constexpr uint32_t KV_SM9_OK = 0;
constexpr uint32_t KV_SM9_ERR_MEMORY = 1;
constexpr uint32_t KV_SM9_ERR_H_RANGE = 2;      // signature h outside [1, N - 1]
constexpr uint32_t KV_SM9_ERR_VERIFY = 3;       // signature does not match
constexpr uint32_t KV_SM9_ERR_NOT_IN_GT = 4;    // a pairing value failed the membership test
constexpr uint32_t KV_SM9_ERR_PAIRING = 5;      // the Miller value is zero
constexpr uint32_t KV_SM9_ERR_S_POINT = 6;      // S is not a valid G1 point
constexpr uint32_t KV_SM9_ERR_P1 = 7;           // KvSm9Init: P1 not on the curve
constexpr uint32_t KV_SM9_ERR_P2 = 8;           // KvSm9Init: P2 not on the twist
constexpr uint32_t KV_SM9_ERR_L_ZERO = 9;       // signing: (r - h) mod N = 0
constexpr uint32_t KV_SM9_ERR_KEY_ZERO = 13;    // the derived key (K1 or K) is all zero
constexpr uint32_t KV_SM9_ERR_MAC = 14;         // decryption: C3 does not match
constexpr uint32_t KV_SM9_ERR_C1_POINT = 16;    // decryption: C1 is not a valid G1 point
constexpr uint32_t KV_SM9_ERR_PEER_POINT = 18;  // C, R_A or R_B is not a valid G1 point
constexpr uint32_t KV_SM9_ERR_SB = 22;          // key exchange: S_B does not match
constexpr uint32_t KV_SM9_ERR_SA = 23;          // key exchange: S_A does not match
constexpr uint32_t KV_SM9_ERR_NOT_INIT = 24;    // called before KvSm9Init or after release
constexpr uint32_t KV_SM9_ERR_PARAM = 25;       // null pointer, bad length, mode or flag
constexpr uint32_t KV_SM9_ERR_BAD_KEY = 26;     // a key is not a valid scalar or point
constexpr uint32_t KV_SM9_ERR_ID_KEY =
    27;  // no user key exists for this identity (h1 + k = 0 mod N)
constexpr uint32_t KV_SM9_ERR_RANDOM = 28;  // the random pool gave no bytes

// Cipher modes of KvSM9Enc and KvSM9Dec.
constexpr int32_t KV_SM9_MODE_STREAM = 0;        // KDF key stream
constexpr int32_t KV_SM9_MODE_SM4 = 2;           // SM4 (any value but 0 and 1)
constexpr uint32_t KV_SM9_CIPHER_OVERHEAD = 96;  // C1 (64) and C3 (32)

uint32_t KvSm9Init();
uint32_t KvSm9Release();

uint32_t KvSM9GenMasterSignKey(uint8_t ks[32], uint8_t ppubs[128]);
uint32_t KvSM9GenUserSignKey(int hid, const uint8_t ks[32], const char* id, uint8_t dsA[64]);
uint32_t KvSM9GenMasterEncKey(uint8_t ke[32], uint8_t ppube[64]);
uint32_t KvSM9GenUserEncKey(int hid, const uint8_t ke[32], const char* id, uint8_t deB[128]);

uint32_t KvSM9Sign(const uint8_t ppubs[128], const uint8_t dsA[64], const uint8_t* msg, int32_t len,
                   uint8_t h[32], uint8_t s[64]);
uint32_t KvSM9Verify(int hid, const uint8_t ppubs[128], const char* id, const uint8_t* msg,
                     int32_t len, const uint8_t h[32], const uint8_t s[64]);
// P = [H1(ID || hid)]P2 + Ppub-s, computed once per signer and reused by KvSM9Verify2.
uint32_t KvSM9VerifyPre(int hid, const uint8_t ppubs[128], const char* id, uint8_t p[128]);
uint32_t KvSM9Verify2(const uint8_t ppubs[128], const uint8_t p[128], const uint8_t* msg,
                      int32_t len, const uint8_t h[32], const uint8_t s[64]);

// Ciphertext C1 || C3 || C2, 96 + message length bytes. Key-stream mode takes any non-empty
// message; SM4 mode (ECB, or CBC when cbc is 1 with the IV, null meaning zeros) takes a
// message of a positive multiple of 16 bytes and k1Len 16. k2Len is the MAC key length.
uint32_t KvSM9Enc(int hid, const uint8_t ppube[64], const char* idB, const uint8_t* msg,
                  int32_t len, int32_t mode, int32_t cbc, const uint8_t* iv, int32_t k1Len,
                  int32_t k2Len, uint8_t* cipher, uint32_t* cipherLen);
// msg receives up to cipherLen - 96 bytes; it is cleared when the MAC does not match.
uint32_t KvSM9Dec(const uint8_t deB[128], const char* idB, const uint8_t* cipher, int32_t cipherLen,
                  int32_t mode, int32_t cbc, const uint8_t* iv, int32_t k1Len, int32_t k2Len,
                  uint8_t* msg, uint32_t* msgLen);
uint32_t KvSM9KeyEncap(int hid, const uint8_t ppube[64], const char* idB, int32_t klen,
                       uint8_t c[64], uint8_t* k);
uint32_t KvSM9KeyDecap(const char* idB, const uint8_t deB[128], const uint8_t c[64], int32_t klen,
                       uint8_t* k);

// Key exchange: A1 at A -> R_A -> B1 at B -> R_B, S_B -> A2 at A -> S_A -> B2 at B.
// r_A and r_B are in/out (drawn when zero); B keeps g1, g2, g3 (384 bytes each) for B2.
uint32_t KvSM9KeyExA1(int hid, const uint8_t ppube[64], const char* idB, uint8_t rA[32],
                      uint8_t RA[64]);
uint32_t KvSM9KeyExB1(int hid, const uint8_t ppube[64], const char* idA, const uint8_t RA[64],
                      const char* idB, const uint8_t deB[128], int32_t klen, uint8_t rB[32],
                      uint8_t RB[64], uint8_t SB[32], uint8_t g1[384], uint8_t g2[384],
                      uint8_t g3[384], uint8_t* skB);
uint32_t KvSM9KeyExA2(const uint8_t ppube[64], const char* idA, const uint8_t deA[128],
                      const uint8_t rA[32], const uint8_t RA[64], const char* idB,
                      const uint8_t RB[64], const uint8_t SB[32], int32_t klen, uint8_t* skA,
                      uint8_t SA[32]);
uint32_t KvSM9KeyExB2(const char* idA, const char* idB, const uint8_t g1[384],
                      const uint8_t g2[384], const uint8_t g3[384], const uint8_t RA[64],
                      const uint8_t RB[64], const uint8_t SA[32]);
