// SM4 ECB and CBC over buffers with the optional padding of Skf2Sm4.h. The last (padded)
// block of an encryption is assembled in a local block, so the output may be the input.
#include <cstring>

#include "skf2/crypto/Skf2Sm4.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

constexpr int kBlock = 16;

struct RoundKeys {
    uint32_t rk[32];
    RoundKeys(const uint8_t key[16], bool decrypt) { SMS4KeyExt(key, rk, decrypt ? 1 : 0); }
    RoundKeys(const RoundKeys&) = delete;
    RoundKeys& operator=(const RoundKeys&) = delete;
    ~RoundKeys() { Skf2Wipe(rk, sizeof(rk)); }
};

// The padded length of an encryption, or -1 when the arguments are refused.
int EncryptedLength(const uint8_t* in, int len, const uint8_t* key, int pad) {
    if (key == nullptr || len < 0 || (in == nullptr && len > 0)) {
        return -1;
    }
    if (pad != 0) {
        return len > INT32_MAX - kBlock ? -1 : (len / kBlock + 1) * kBlock;
    }
    return len % kBlock == 0 ? len : -1;
}

// Encrypts the input and its padding block by block; `iv` null is ECB, otherwise CBC, whose
// last ciphertext block goes back into `iv`.
int Encrypt(const uint8_t* in, int len, uint8_t* iv, const uint8_t* key, uint8_t* out, int* outLen,
            int pad) {
    const int total = EncryptedLength(in, len, key, pad);
    if (total < 0 || outLen == nullptr) {
        return -1;
    }
    *outLen = total;
    if (out == nullptr) {
        return 0;
    }
    const RoundKeys ks(key, false);
    uint8_t block[kBlock];
    const uint8_t* chain = iv;
    for (int off = 0; off < total; off += kBlock) {
        const int take = len - off >= kBlock ? kBlock : len - off;
        if (take > 0) {
            memcpy(block, in + off, static_cast<size_t>(take));
        }
        memset(block + take, kBlock - take, static_cast<size_t>(kBlock - take));
        if (chain != nullptr) {
            for (int i = 0; i < kBlock; ++i) {
                block[i] ^= chain[i];
            }
            chain = out + off;
        }
        SMS4Crypt(block, out + off, ks.rk);
    }
    if (iv != nullptr && total > 0) {
        memcpy(iv, out + total - kBlock, kBlock);
    }
    Skf2Wipe(block, sizeof(block));
    return 0;
}

// Decrypts whole blocks, then drops the padding the last plaintext byte announces.
int Decrypt(const uint8_t* in, int len, uint8_t* iv, const uint8_t* key, uint8_t* out, int* outLen,
            int pad) {
    if (key == nullptr || outLen == nullptr || len < 0 || len % kBlock != 0 ||
        (in == nullptr && len > 0) || (pad != 0 && len == 0)) {
        return -1;
    }
    if (out == nullptr) {
        *outLen = len;
        return 0;
    }
    const RoundKeys ks(key, true);
    uint8_t chain[kBlock];
    uint8_t cipher[kBlock];
    if (iv != nullptr) {
        memcpy(chain, iv, kBlock);
    }
    for (int off = 0; off < len; off += kBlock) {
        memcpy(cipher, in + off, kBlock);
        SMS4Crypt(cipher, out + off, ks.rk);
        if (iv != nullptr) {
            for (int i = 0; i < kBlock; ++i) {
                out[off + i] ^= chain[i];
            }
            memcpy(chain, cipher, kBlock);
        }
    }
    const int p = pad != 0 ? out[len - 1] : 0;
    if (p > kBlock) {
        return -1;
    }
    if (iv != nullptr) {
        memcpy(iv, chain, kBlock);
    }
    *outLen = len - p;
    return 0;
}

}  // namespace

int SM4Encrypt_ECB(const uint8_t* in, int len, const uint8_t key[16], uint8_t* out, int* outLen,
                   int pad) {
    return Encrypt(in, len, nullptr, key, out, outLen, pad);
}

int SM4Decrypt_ECB(const uint8_t* in, int len, const uint8_t key[16], uint8_t* out, int* outLen,
                   int pad) {
    return Decrypt(in, len, nullptr, key, out, outLen, pad);
}

int SM4Encrypt_CBC(const uint8_t* in, int len, uint8_t iv[16], const uint8_t key[16], uint8_t* out,
                   int* outLen, int pad) {
    if (iv == nullptr) {
        return -1;
    }
    return Encrypt(in, len, iv, key, out, outLen, pad);
}

int SM4Decrypt_CBC(const uint8_t* in, int len, uint8_t iv[16], const uint8_t key[16], uint8_t* out,
                   int* outLen, int pad) {
    if (iv == nullptr) {
        return -1;
    }
    return Decrypt(in, len, iv, key, out, outLen, pad);
}
