#pragma once
// The kit's names for SM4-ECB in software (the SM4 core of gm/core, PKCS#7 padding of
// gm/base/pkcs7_padding.h), over buffers and host files. The algorithm word
// (conventionally 0x401) is not examined; the key is always 16 bytes, and any other key length
// is refused with DRAV_E_INVALID_ARGUMENT. Output lengths are in/out: the capacity on input,
// the bytes written on output (DRAV_E_BUFFER_TOO_SMALL when the capacity is short).

#include <cstdint>

// Whole 16-byte blocks without padding: a null or empty input gives DRAV_E_INVALID_ARGUMENT, a
// length that is not a multiple of 16 DRAV_E_CRYPTO.
uint32_t drav_c_utils_encryptNoPading(uint32_t algorithm, const unsigned char* input,
                                      uint32_t length, const unsigned char* key, uint32_t keyLength,
                                      unsigned char* output, uint32_t* outputLength);
uint32_t drav_c_utils_decryptNoPading(uint32_t algorithm, const unsigned char* input,
                                      uint32_t length, const unsigned char* key, uint32_t keyLength,
                                      unsigned char* output, uint32_t* outputLength);

// With PKCS#5 padding added (the output is the length rounded up to the next multiple of 16, a
// whole block added to whole-block input) or checked and removed (DRAV_E_PADDING). Decryption
// writes nothing before the padding is checked. Either may run in place (output = input).
uint32_t drav_c_utils_encrypt(uint32_t algorithm, const unsigned char* input, uint32_t length,
                              const unsigned char* key, uint32_t keyLength, unsigned char* output,
                              uint32_t* outputLength);
uint32_t drav_c_utils_decrypt(uint32_t algorithm, const unsigned char* input, uint32_t length,
                              const unsigned char* key, uint32_t keyLength, unsigned char* output,
                              uint32_t* outputLength);

// The lengths those two write, without writing: the same refusals (for decryption the last block
// is decrypted and its padding checked), so that a caller can size its buffer first and have the
// cipher write straight into it.
uint32_t drav_c_utils_encryptedLength(const unsigned char* input, uint32_t length,
                                      const unsigned char* key, uint32_t keyLength,
                                      uint32_t* cipherLength);
uint32_t drav_c_utils_decryptedLength(const unsigned char* input, uint32_t length,
                                      const unsigned char* key, uint32_t keyLength,
                                      uint32_t* plainLength);

// The host file `path` into a new file `path` + ".enc" (".dec" for decryption), in 4 MiB pieces
// with PKCS#7 padding, up to the size it had when opened; an input that is not a
// regular file (a FIFO, a device) gives DRAV_E_HOST_FILE_OPEN at once (util/drav_c_file.h).
// The output file must not exist yet (DRAV_E_HOST_FILE_OPEN):
// the kit never overwrites a file, and removes only the ".dec" file it created itself when the
// decryption fails at its end (wrong key or padding). DRAV_E_HOST_FILE_WRITE for a short write,
// DRAV_E_CRYPTO when the cipher fails, DRAV_E_MEMORY. The device id and algorithm are not
// used.
uint32_t drav_c_utils_encryptWithFilePath(const char* path, const char* deviceId,
                                          uint32_t algorithm, const unsigned char* key,
                                          uint32_t keyLength);
uint32_t drav_c_utils_decryptWithFilePath(const char* path, const char* deviceId,
                                          uint32_t algorithm, const unsigned char* key,
                                          uint32_t keyLength);
