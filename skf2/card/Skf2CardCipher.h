#pragma once
// Block ciphers on the card (SM1, SSF33, SM4; 16-byte keys and blocks). The key travels in
// every command with the data; the card keeps no session key.
//
// The command functions send one command per chunk of B bytes (the last chunk holding the
// rest; B a multiple of 16) in one of three forms: short (both flags 0: 80 F3 P1 alg, Lc =
// n + 16, key, data, Le = n; CBC chains on the host over short ECB commands of one block, so
// B must be 16), extended F form (80 F3 / 80 F1 with the IV, extended Lc and Le) or extended E
// form (80 E3 / 80 E1, a 00 before the key). P1 is 00 to encrypt, 01 to decrypt. Input must be
// a positive multiple of 16; the caller's IV is not changed. 0, or -1 at the first failure
// (output of earlier chunks stays).
//
// The dispatchers take a GM/T 0006 algorithm identifier, add or remove PKCS#7-style padding
// and carry the CBC chaining value through the caller's IV buffer, which finally holds the
// last ciphertext block.

#include <cstdint>

#include "skf2/usb/ZrTransport.h"

// The algorithm byte (P2 of every command).
constexpr uint8_t SKF2_CARD_SSF33 = 0x00;
constexpr uint8_t SKF2_CARD_SM1 = 0x01;
constexpr uint8_t SKF2_CARD_SM4 = 0x02;

// Identifiers the dispatchers take.
constexpr uint32_t SKF2_SGD_SM1_ECB = 0x101;
constexpr uint32_t SKF2_SGD_SM1_CBC = 0x102;
constexpr uint32_t SKF2_SGD_SSF33_ECB = 0x201;
constexpr uint32_t SKF2_SGD_SSF33_CBC = 0x202;
constexpr uint32_t SKF2_SGD_SM4_ECB = 0x401;
constexpr uint32_t SKF2_SGD_SM4_CBC = 0x402;

int ZQ_SymEncrypt_ECB(zr_handle* h, uint8_t alg, int extended, int eForm, int chunk,
                      const uint8_t key[16], const uint8_t* in, int inLen, uint8_t* out,
                      int* outLen);
int ZQ_SymDecrypt_ECB(zr_handle* h, uint8_t alg, int extended, int eForm, int chunk,
                      const uint8_t key[16], const uint8_t* in, int inLen, uint8_t* out,
                      int* outLen);
int ZQ_SymEncrypt_CBC(zr_handle* h, uint8_t alg, int extended, int eForm, int chunk,
                      const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, int inLen,
                      uint8_t* out, int* outLen);
int ZQ_SymDecrypt_CBC(zr_handle* h, uint8_t alg, int extended, int eForm, int chunk,
                      const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, int inLen,
                      uint8_t* out, int* outLen);

// Keys of 16 to 64 bytes (the first 16 are used). A null output asks for the size (the input
// length, padded when padding) and sends nothing.
int ZQ_SymEncrypt(zr_handle* h, uint32_t algId, int pad, const uint8_t* key, int keyLen,
                  uint8_t* iv, int ivLen, const uint8_t* in, int inLen, int extended, int eForm,
                  int chunk, uint8_t* out, int* outLen);
// The input must be a multiple of 16 (with padding, at least one block); a padding byte
// above 16 fails. The output holds the input's length.
int ZQ_SymDecrypt(zr_handle* h, uint32_t algId, int pad, const uint8_t* key, int keyLen,
                  uint8_t* iv, int ivLen, const uint8_t* in, int inLen, int extended, int eForm,
                  int chunk, uint8_t* out, int* outLen);
