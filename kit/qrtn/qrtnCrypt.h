#pragma once
// QRTN, the kit's software message cipher (symmetric algorithm 6 of the kit's API): IDEA in ECB
// mode over the message padded with one 0x01 byte and zeros up to the next multiple of 8 (1 to
// 8 bytes, a whole block for whole-block messages). The ciphertext is nothing but the enciphered
// padded message. Messages are processed in chunks of 4,096 bytes (first, middle, last, or a
// single chunk); only the last or single chunk is padded.

#include <cstdint>

constexpr uint32_t QRTN_CHUNK = 4096;

// Chunk modes.
constexpr uint32_t QRTN_FIRST = 1;
constexpr uint32_t QRTN_MIDDLE = 2;
constexpr uint32_t QRTN_LAST = 3;
constexpr uint32_t QRTN_SINGLE = 4;

// Chunk results: 0, 1 out of memory, 195 a first or middle chunk of another length than 4,096,
// 196 a last or single chunk over 4,096 bytes, 197 no padding marker, 201 a ciphertext chunk
// that is not whole blocks (or not 4,096 bytes for a first or middle chunk), 255 unknown mode.
constexpr int QRTN_E_MEMORY = 1;
constexpr int QRTN_E_CHUNK_LENGTH = 195;
constexpr int QRTN_E_LAST_TOO_LONG = 196;
constexpr int QRTN_E_NO_MARKER = 197;
constexpr int QRTN_E_CIPHER_LENGTH = 201;
constexpr int QRTN_E_MODE = 255;

// One chunk. Output capacity: 4,096 bytes for a first or middle chunk, 4,104 for a last or
// single one (encryption) and 4,096 (decryption).
int enc_message_qrtn(uint32_t mode, const unsigned char* input, uint32_t length,
                     unsigned char* output, uint32_t* outputLength, const unsigned char* key);
int dec_message_qrtn(uint32_t mode, unsigned char* output, uint32_t* outputLength,
                     const unsigned char* input, uint32_t length, const unsigned char* key);

// A whole message cut into chunks, the output written at the chunks' offsets. *outputLength is
// the output's capacity on input (at least the input length rounded up to the next multiple of
// 8 beyond it, for encryption; at least the plaintext, for decryption) and the bytes written on
// output. 0, or 1 for a key that is not 16 bytes, a short capacity or any chunk error.
int CSP_QRTNEncrypt(unsigned char* output, uint32_t* outputLength, const unsigned char* input,
                    uint32_t length, const unsigned char* key, uint32_t keyLength);
int CSP_QRTNDecrypt(unsigned char* output, uint32_t* outputLength, const unsigned char* input,
                    uint32_t length, const unsigned char* key, uint32_t keyLength);

// The same with a 16-byte key: 0, or 1 on failure.
int Crypt_Enc_Data_S(const unsigned char* input, uint32_t length, unsigned char* output,
                     uint32_t* outputLength, const unsigned char* key);
int Crypt_Dec_Data_S(const unsigned char* input, uint32_t length, unsigned char* output,
                     uint32_t* outputLength, const unsigned char* key);
