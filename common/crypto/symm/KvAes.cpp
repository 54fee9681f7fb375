#include "crypto/symm/KvAes.h"

#include "crypto/kit/KvMpKit.h"

int mrAesEncDec(const uint8_t* key, uint64_t family, const uint8_t* iv, const uint8_t* in,
                uint64_t len, uint8_t* out, uint64_t* outLen, int32_t cbc, uint64_t decrypt) {
    if (in == nullptr || out == nullptr || outLen == nullptr || len % MPK_AES_BLOCK != 0) {
        return 0;
    }
    // Families 5, 6, 7: AES-128, -192, -256; anything else is a key length the kit refuses.
    const uint32_t keyLen =
        family >= 5 && family <= 7 ? static_cast<uint32_t>(16 + 8 * (family - 5)) : 0;
    MpkAes aes;
    bool ok = MpkAesInit(&aes, cbc != 0 ? MPK_AES_CBC : MPK_AES_ECB, key, keyLen, iv);
    if (ok) {
        const size_t blocks = static_cast<size_t>(len / MPK_AES_BLOCK);
        ok = decrypt != 0 ? MpkAesDecryptBlocks(&aes, in, out, blocks)
                          : MpkAesEncryptBlocks(&aes, in, out, blocks);
    }
    MpkAesEnd(&aes);
    if (!ok) {
        return 0;
    }
    *outLen = len;
    return 1;
}
