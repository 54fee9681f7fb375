#pragma once
// The steps the RSA key operations share: selecting key files, storing and reading key
// components (P2 names the component), and one block through the selected key.

#include <cstdint>

#include "skf2/card/Skf2RsaKey.h"

enum EnSkf2RsaPart : uint8_t {
    SKF2_RSA_E = 1,
    SKF2_RSA_N = 2,
    SKF2_RSA_P = 3,
    SKF2_RSA_Q = 4,
    SKF2_RSA_QINV = 5,
    SKF2_RSA_DP = 6,
    SKF2_RSA_DQ = 7,
};

// P1 of the component commands: the selected file's public or private part, or the card's
// temporary pair.
constexpr uint8_t SKF2_RSA_PUBLIC_PART = 0x20;
constexpr uint8_t SKF2_RSA_PRIVATE_PART = 0xA0;
constexpr uint8_t SKF2_RSA_TEMP_PAIR = 0x00;
constexpr int SKF2_RSA_EXPONENT_LEN = 4;

// The key's size in bytes (128 or 256), or 0 for a bit length the card does not take.
int Skf2RsaBytes(uint32_t bits);

// Stores the exponent and the modulus in the selected public key file.
bool Skf2RsaStorePublic(zr_handle* h, const uint8_t* exponent, const uint8_t* modulus, int bytes);
// Stores p, q, qInv, dP and dQ in the selected private key file.
bool Skf2RsaStorePrivate(zr_handle* h, const CSP_RSA_PRIVATE_KEY& key, int bytes);
// Reads one component of exactly `len` bytes (256: with an extended Le).
bool Skf2RsaReadPart(zr_handle* h, uint8_t p1, uint8_t part, int len, uint8_t* out,
                     uint16_t* sw = nullptr);
// One block of `bytes` through the selected key: the private key (decrypt) or the public
// one; the result must have the block's size.
bool Skf2RsaBlock(zr_handle* h, bool privateKey, const uint8_t* in, int bytes, uint8_t* out);
