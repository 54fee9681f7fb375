#pragma once
// The device-authentication public keys with which the secure channel's negotiation checks
// that it talks to a genuine token: an RSA modulus of 2,048 bits and one of 1,024 bits (both
// with exponent 65537) and an SM2 public key (X then Y). They are the edition's configuration
// values (configuration table ids below); a build without them cannot negotiate a session.
// Only public halves exist on this side.

#include <cstdint>

constexpr uint32_t KV_CFG_ID_DEV_AUTH_RSA2048 = 0x100040;  // bytes: 256-byte modulus
constexpr uint32_t KV_CFG_ID_DEV_AUTH_RSA1024 = 0x100041;  // bytes: 128-byte modulus
constexpr uint32_t KV_CFG_ID_DEV_AUTH_SM2 = 0x100042;      // bytes: X || Y, 64 bytes

constexpr uint32_t KV_DEV_AUTH_RSA_LARGE = 256;
constexpr uint32_t KV_DEV_AUTH_RSA_SMALL = 128;
constexpr uint32_t KV_DEV_AUTH_SM2 = 64;

// Copies the 1,024-bit modulus when `small` is non-zero, else the 2,048-bit one; *length gets
// its size. A key missing from the configuration, or of another size, gives KV_ERR_NOT_SET_UP.
uint32_t KvDevGetAuthPubKey(uint32_t small, uint8_t* modulus, uint32_t* length);
uint32_t KvDevGetAuthSm2Key(uint8_t* xy);

// For a 128- or 256-byte block 00 01, at least eight FF, 00: the offset just after the 00;
// otherwise 0.
uint32_t KvDevCheckPkcs1Padding(const uint8_t* block, uint32_t length);
