/*
 * Runs whole blocks through the cipher that the key's algorithm identifier selects. The callers
 * build the starting block with Skf2HandleIv, pass it to Skf2RunCipher, and do the padding and
 * hold back partial blocks themselves. Nothing is written back to the key handle, so a multi-part
 * caller must store the next chaining value itself.
 */
#include "skf2/skf/cipher/Skf2SymmRun.h"

#include <climits>
#include <cstring>

#include "skf2/card/Skf2CardCipher.h"
#include "skf2/crypto/Skf2Sm4.h"

namespace {

constexpr int kEcbPiece = 112;
constexpr int kCbcPiece = 16;

}  // namespace

bool Skf2IsCbc(uint32_t algId) {
    return algId == SGD_SM1_CBC || algId == SGD_SSF33_CBC || algId == SGD_SM4_CBC;
}

bool Skf2KnownCipher(uint32_t algId) {
    return algId == SGD_SM1_ECB || algId == SGD_SSF33_ECB || algId == SGD_SM4_ECB ||
           Skf2IsCbc(algId);
}

void Skf2HandleIv(const ZQ_SKF_HANDLE& key, uint8_t iv[16]) {
    memset(iv, 0, 16);
    memcpy(iv, key.iv, key.ivLen < 16 ? key.ivLen : 16);
}

ULONG Skf2RunCipher(CSkf2Token& token, const ZQ_SKF_HANDLE& key, bool encrypt, const uint8_t iv[16],
                    const uint8_t* in, size_t n, uint8_t* out) {
    // The ciphers below take their length as an int, so a larger n is refused before the cast.
    if (!Skf2KnownCipher(key.algId) || n % SKF2_BLOCK != 0 || n > INT_MAX) {
        return SAR_FAIL;
    }
    if (n == 0) {
        return SAR_OK;
    }
    const int len = static_cast<int>(n);
    int outLen = 0;
    // The ciphers get this copy to work on, which keeps the caller's IV unchanged.
    uint8_t chain[16];
    memcpy(chain, iv, sizeof(chain));
    int rc = -1;
    if (key.algId == SGD_SM4_ECB) {
        rc = encrypt ? SM4Encrypt_ECB(in, len, key.key, out, &outLen, 0)
                     : SM4Decrypt_ECB(in, len, key.key, out, &outLen, 0);
    } else if (key.algId == SGD_SM4_CBC) {
        rc = encrypt ? SM4Encrypt_CBC(in, len, chain, key.key, out, &outLen, 0)
                     : SM4Decrypt_CBC(in, len, chain, key.key, out, &outLen, 0);
    } else {
        // The card's ciphers; the dispatcher carries the chaining value in `chain`.
        const int piece = Skf2IsCbc(key.algId) ? kCbcPiece : kEcbPiece;
        const int ivLen = Skf2IsCbc(key.algId) ? 16 : 0;
        rc = encrypt ? ZQ_SymEncrypt(token.get(), key.algId, 0, key.key, SKF2_CIPHER_KEY, chain,
                                     ivLen, in, len, 0, 0, piece, out, &outLen)
                     : ZQ_SymDecrypt(token.get(), key.algId, 0, key.key, SKF2_CIPHER_KEY, chain,
                                     ivLen, in, len, 0, 0, piece, out, &outLen);
    }
    // Success also needs the full length back: 32 bytes in and 16 out is a failure, even with rc
    // 0.
    return rc == 0 && outLen == len ? SAR_OK : SAR_FAIL;
}
