#pragma once
// SM4 (GB/T 32907, GM/T 0002): the block cipher, and ECB and CBC over buffers with optional
// padding.
//
// Padding (pad flag non-zero): encryption always appends 1 to 16 bytes, each holding their
// count, so the output is the input rounded up to the next multiple of 16, a whole block more
// when it already is one. Decryption reads the last plaintext byte p, fails when p > 16 and
// drops p bytes (the other padding bytes are not examined; p = 0 drops nothing). Without
// padding the input must be a multiple of 16 and the output has its length.
//
// A null output asks only for the output length (the padded length when encrypting with
// padding, the input length otherwise) and returns 0. The output may be the input buffer. CBC
// reads the IV from the caller's 16 bytes and writes the last ciphertext block back into them
// after a completed call, so consecutive calls chain. Results: 0, or -1 for a null key, IV or
// input, a negative length, an unpadded length that is not a multiple of 16, or a padding byte
// above 16.

#include <cstdint>

// Round keys of a 16-byte key; with the decrypt flag set they are stored in reverse order.
void SMS4KeyExt(const uint8_t key[16], uint32_t rk[32], int decrypt);
// One block with round keys from SMS4KeyExt (encryption or decryption by their order).
void SMS4Crypt(const uint8_t in[16], uint8_t out[16], const uint32_t rk[32]);

int SM4Encrypt_ECB(const uint8_t* in, int len, const uint8_t key[16], uint8_t* out, int* outLen,
                   int pad);
int SM4Decrypt_ECB(const uint8_t* in, int len, const uint8_t key[16], uint8_t* out, int* outLen,
                   int pad);
int SM4Encrypt_CBC(const uint8_t* in, int len, uint8_t iv[16], const uint8_t key[16], uint8_t* out,
                   int* outLen, int pad);
int SM4Decrypt_CBC(const uint8_t* in, int len, uint8_t iv[16], const uint8_t key[16], uint8_t* out,
                   int* outLen, int pad);
