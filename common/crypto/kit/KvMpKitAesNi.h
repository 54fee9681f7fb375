#pragma once
// AES with the processor's AES instructions, for the kit's AES when the CPU has them (checked
// at run time by feature, never by model). The round keys are made per key in a few dozen
// cycles, so a caller that brings a new key with every short message pays no set-up of a
// cipher context. Round keys are 16-byte blocks, encryption order; the instructions work in
// constant time, key expansion included.

#include <cstddef>
#include <cstdint>

constexpr uint32_t MPK_AESNI_MAX_ROUNDS = 14;

// Whether the CPU has the AES instructions (and SSE4.1).
bool MpkAesNiAvailable();
// Expands a key of 16, 24 or 32 bytes into rounds + 1 round keys at `enc` (at most 240 bytes);
// returns the number of rounds (10, 12 or 14), or 0 for another key length.
uint32_t MpkAesNiExpandKey(const uint8_t* key, uint32_t keyLen, uint8_t* enc);
// The round keys of the equivalent inverse cipher, for decryption.
void MpkAesNiDecryptKeys(const uint8_t* enc, uint32_t rounds, uint8_t* dec);
// n blocks; in and out may be the same buffer. Decryption takes the keys of
// MpkAesNiDecryptKeys. In CBC, iv is the chaining value and moves on.
void MpkAesNiEncryptEcb(const uint8_t* rk, uint32_t rounds, const uint8_t* in, uint8_t* out,
                        size_t n);
void MpkAesNiDecryptEcb(const uint8_t* rk, uint32_t rounds, const uint8_t* in, uint8_t* out,
                        size_t n);
void MpkAesNiEncryptCbc(const uint8_t* rk, uint32_t rounds, uint8_t* iv, const uint8_t* in,
                        uint8_t* out, size_t n);
void MpkAesNiDecryptCbc(const uint8_t* rk, uint32_t rounds, uint8_t* iv, const uint8_t* in,
                        uint8_t* out, size_t n);
