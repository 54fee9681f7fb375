#pragma once
// The IDEA block cipher as its authors published it: 128-bit key, 64-bit blocks, big-endian
// 16-bit words, 8 rounds and an output transformation with 52 subkeys. OpenSSL 3 no longer
// offers it outside its legacy provider, so the kit carries its own.

#include <cstddef>
#include <cstdint>

constexpr size_t IDEA_KEY_SIZE = 16;
constexpr size_t IDEA_BLOCK_SIZE = 8;
constexpr size_t IDEA_SUBKEYS = 52;

// Multiplication modulo 65537, the word 0 standing for 65536, and its inverse (0 and 1 are their
// own inverses).
uint16_t mul(uint16_t a, uint16_t b);
uint16_t inv(uint16_t x);

// Bytes to big-endian words and back.
void idea_uchar_to_ushort(const unsigned char* bytes, uint16_t* words, size_t count);
void idea_ushort_to_uchar(const uint16_t* words, unsigned char* bytes, size_t count);

// The encryption subkeys of a 16-byte key, and the decryption subkeys from those.
void gen_i_enkey(const unsigned char* key, uint16_t* encryptionKeys);
void gen_i_dekey(const uint16_t* encryptionKeys, uint16_t* decryptionKeys);

// One block through the rounds with a subkey set (encryption or decryption keys).
void cip(const unsigned char* in, unsigned char* out, const uint16_t* subkeys);

// n blocks in ECB mode; the subkeys are derived from the key on every call and cleared after.
void ecb_encry_proc(const unsigned char* key, const unsigned char* in, unsigned char* out,
                    size_t blocks);
void ecb_decry_proc(const unsigned char* key, const unsigned char* in, unsigned char* out,
                    size_t blocks);
