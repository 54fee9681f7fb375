// AES of the multiprecision kit, through EVP so that AES-NI is used where the CPU has it.
#include <openssl/evp.h>

#include <cstddef>
#include <cstring>
#include <mutex>

#include "platform/base/KvMem.h"
#include "crypto/kit/KvMpKit.h"
#include "crypto/kit/KvMpKitAesNi.h"

namespace {

// Fetched once: an implicit fetch on every set-up would dominate short messages.
const EVP_CIPHER* Cipher(int mode, uint32_t keyLen) {
    static const char* const kNames[2][3] = {
        {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB"},
        {"AES-128-CBC", "AES-192-CBC", "AES-256-CBC"},
    };
    static EVP_CIPHER* ciphers[2][3];
    static std::once_flag once;
    std::call_once(once, [] {
        for (int m = 0; m < 2; ++m) {
            for (int k = 0; k < 3; ++k) {
                ciphers[m][k] = EVP_CIPHER_fetch(nullptr, kNames[m][k], nullptr);
            }
        }
    });
    return ciphers[mode][(keyLen - 16) / 8];
}

// The context of one direction, keyed on first use; when the other direction ran last, the
// chaining value is handed over so that CBC goes on where it stopped.
EVP_CIPHER_CTX* Direction(MpkAes* aes, int encrypt) {
    EVP_CIPHER_CTX*& ctx = encrypt ? aes->enc : aes->dec;
    if (ctx == nullptr) {
        ctx = EVP_CIPHER_CTX_new();
        if (ctx == nullptr ||
            EVP_CipherInit_ex(ctx, aes->cipher, nullptr, aes->key, aes->iv, encrypt) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
            return nullptr;
        }
    } else if (aes->mode == MPK_AES_CBC && aes->lastDir != encrypt &&
               EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, aes->iv, encrypt) != 1) {
        return nullptr;
    }
    aes->lastDir = encrypt;
    return ctx;
}

void RunAesNi(MpkAes* aes, int encrypt, const uint8_t* in, uint8_t* out, size_t nBlocks) {
    if (!encrypt && aes->hasDecryptKeys == 0) {
        MpkAesNiDecryptKeys(aes->roundKeys[0], aes->rounds, aes->roundKeys[1]);
        aes->hasDecryptKeys = 1;
    }
    const uint8_t* rk = aes->roundKeys[encrypt ? 0 : 1];
    if (aes->mode == MPK_AES_ECB) {
        encrypt ? MpkAesNiEncryptEcb(rk, aes->rounds, in, out, nBlocks)
                : MpkAesNiDecryptEcb(rk, aes->rounds, in, out, nBlocks);
    } else {
        encrypt ? MpkAesNiEncryptCbc(rk, aes->rounds, aes->iv, in, out, nBlocks)
                : MpkAesNiDecryptCbc(rk, aes->rounds, aes->iv, in, out, nBlocks);
    }
}

bool Run(MpkAes* aes, int encrypt, const uint8_t* in, uint8_t* out, size_t nBlocks) {
    if (aes == nullptr || aes->cipher == nullptr ||
        (nBlocks != 0 && (in == nullptr || out == nullptr))) {
        return false;
    }
    if (aes->rounds != 0) {
        RunAesNi(aes, encrypt, in, out, nBlocks);
        return true;
    }
    EVP_CIPHER_CTX* ctx = Direction(aes, encrypt);
    if (ctx == nullptr) {
        return false;
    }
    while (nBlocks != 0) {
        // EVP counts in int; large requests go in parts.
        const size_t part = nBlocks > (1u << 26) ? (1u << 26) : nBlocks;
        const int len = static_cast<int>(part * MPK_AES_BLOCK);
        uint8_t lastIn[MPK_AES_BLOCK];
        std::memcpy(lastIn, in + len - MPK_AES_BLOCK, MPK_AES_BLOCK);
        int outLen = 0;
        if (EVP_CipherUpdate(ctx, out, &outLen, in, len) != 1 || outLen != len) {
            return false;
        }
        // Kept for a later change of direction.
        std::memcpy(aes->iv, encrypt ? out + len - MPK_AES_BLOCK : lastIn, MPK_AES_BLOCK);
        in += len;
        out += len;
        nBlocks -= part;
    }
    return true;
}

}  // namespace

bool MpkAesInit(MpkAes* aes, int mode, const uint8_t* key, uint32_t keyLen, const uint8_t* iv) {
    if (aes == nullptr) {
        return false;
    }
    // The round keys are written before they are read; clearing them too would double the
    // cost of a short message.
    std::memset(aes, 0, offsetof(MpkAes, roundKeys));
    aes->lastDir = -1;
    if (key == nullptr || (mode != MPK_AES_ECB && mode != MPK_AES_CBC) ||
        (keyLen != 16 && keyLen != 24 && keyLen != 32)) {
        return false;
    }
    aes->cipher = Cipher(mode, keyLen);
    aes->mode = mode;
    if (iv != nullptr) {
        std::memcpy(aes->iv, iv, MPK_AES_BLOCK);
    }
    // A fresh EVP context per key costs more than the whole of a short message; the
    // instructions make round keys in a few dozen cycles instead.
    if (MpkAesNiAvailable()) {
        aes->rounds = MpkAesNiExpandKey(key, keyLen, aes->roundKeys[0]);
    } else {
        std::memcpy(aes->key, key, keyLen);
    }
    return aes->cipher != nullptr;
}

bool MpkAesEncrypt(MpkAes* aes, uint8_t* block) {
    return Run(aes, 1, block, block, 1);
}
bool MpkAesDecrypt(MpkAes* aes, uint8_t* block) {
    return Run(aes, 0, block, block, 1);
}

bool MpkAesEncryptBlocks(MpkAes* aes, const uint8_t* in, uint8_t* out, size_t nBlocks) {
    return Run(aes, 1, in, out, nBlocks);
}

bool MpkAesDecryptBlocks(MpkAes* aes, const uint8_t* in, uint8_t* out, size_t nBlocks) {
    return Run(aes, 0, in, out, nBlocks);
}

void MpkAesEnd(MpkAes* aes) {
    if (aes == nullptr) {
        return;
    }
    EVP_CIPHER_CTX_free(aes->enc);
    EVP_CIPHER_CTX_free(aes->dec);
    // Only the round keys that were made hold anything.
    const uint32_t used = aes->rounds == 0 ? 0 : MPK_AES_BLOCK * (aes->rounds + 1);
    KvMemSafeClear(aes->roundKeys[0], used);
    KvMemSafeClear(aes->roundKeys[1], aes->hasDecryptKeys != 0 ? used : 0);
    KvMemSafeClear(aes, offsetof(MpkAes, roundKeys));
}
