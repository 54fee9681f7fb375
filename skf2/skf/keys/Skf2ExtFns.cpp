// The driver's extensions: an SM2 pair made by the card for the caller, and decryption with a
// container's private key chosen by key usage. A decryption asked only for its length (or
// given too small a buffer) decrypts all the same, so the answer is the one the call with a
// buffer gets: the plaintext's length, or the failure.
#include "skf2/skf/keys/Skf2Blobs.h"
#include "skf2/apdu/Skf2Commands.h"
#include "skf2/skf/keys/Skf2ContainerKeys.h"
#include "skf2/card/Skf2EccKey.h"
#include "skf2/card/Skf2RsaKey.h"
#include "skf2/skf/frame/Skf2SkfApi.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

constexpr ULONG kCipherMax = 159;
constexpr int kSignUsage = 1;
constexpr int kExchangeUsage = 0;

// SM2 decryption with the container's signature pair (`signPair`) or exchange pair.
ULONG EccDecrypt(HCONTAINER hContainer, bool signPair, PECCCIPHERBLOB pCipherText,
                 BYTE* pbPlainText, ULONG* pulPlainTextLen) {
    if (hContainer == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    if (pCipherText == nullptr || pCipherText->CipherLen > kCipherMax ||
        pulPlainTextLen == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    CSkf2ContainerKeys c;
    SKF2_TRY(c.Open(hContainer));
    SKF2_TRY(c.SelectContainer());
    if (c.Record().keyType != SKF2_KEY_SM2) {
        return SAR_KEYNOTFOUNTERR;
    }
    const ULONG cipherLen = pCipherText->CipherLen;
    SKF2_TRY(c.ProveUser());
    uint8_t card[kCipherMax + SKF2_SM2_CIPHER_OVERHEAD];
    Skf2CardCipherOf(*pCipherText, card);
    Skf2Secret<kCipherMax> plain;
    int plainLen = 0;
    if (ZQ_PrivateEccDecrypt(c.card(), signPair ? kSignUsage : kExchangeUsage, card,
                             static_cast<int>(cipherLen + SKF2_SM2_CIPHER_OVERHEAD), plain.b,
                             &plainLen) != 0) {
        return SAR_RSADECERR;
    }
    c.token.Close();
    return Skf2Output(plain.b, static_cast<size_t>(plainLen), pbPlainText, pulPlainTextLen);
}

}  // namespace

ULONG SKF_GenExtEccKey(DEVHANDLE hDev, BYTE* pbPublicKey, ULONG* pulPublicKeyLen,
                       BYTE* pbPrivateKey, ULONG* pulPrivateKeyLen) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2Live(hDev, &h));
        if (pulPublicKeyLen == nullptr || pulPrivateKeyLen == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        // The two buffers are of the pair's fixed sizes (64 and 32 bytes): the lengths are
        // stored, never read. Without a buffer only the lengths are told.
        if (pbPublicKey == nullptr || pbPrivateKey == nullptr) {
            *pulPublicKeyLen = SKF2_SM2_PUBLIC;
            *pulPrivateKeyLen = SKF2_SM2_PRIVATE;
            return SAR_OK;
        }
        CSkf2Token token;
        SKF2_TRY(token.Open(*h));
        int publicLen = 0;
        int privateLen = 0;
        if (ZQ_GenerateTempEccKey(token.get(), pbPublicKey, &publicLen, pbPrivateKey,
                                  &privateLen) != 0) {
            return SAR_FAIL;
        }
        *pulPublicKeyLen = static_cast<ULONG>(publicLen);
        *pulPrivateKeyLen = static_cast<ULONG>(privateLen);
        return SAR_OK;
    });
}

ULONG SKF_PrvKeyDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText,
                        BYTE* pbPlainText, ULONG* pulPlainTextLen) {
    return Skf2Locked([&] {
        return EccDecrypt(hContainer, ulKeySpec == 2, pCipherText, pbPlainText, pulPlainTextLen);
    });
}

ULONG SKF_ECCDecrypt(HCONTAINER hContainer, ULONG ulKeyUsage, PECCCIPHERBLOB pCipherText,
                     BYTE* pbPlainText, ULONG* pulPlainTextLen) {
    return Skf2Locked([&] {
        return EccDecrypt(hContainer, ulKeyUsage == 1, pCipherText, pbPlainText, pulPlainTextLen);
    });
}

ULONG SKF_RSADecrypt(HCONTAINER hContainer, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                     ULONG* pulOutLen, int keyUsage) {
    return Skf2Locked([&]() -> ULONG {
        if (hContainer == nullptr) {
            return SAR_INVALIDHANDLEERR;
        }
        if (pbIn == nullptr || pulOutLen == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        CSkf2ContainerKeys c;
        SKF2_TRY(c.Open(hContainer));
        SKF2_TRY(c.SelectContainer());
        const uint8_t type = c.Record().keyType;
        if (type != SKF2_KEY_RSA1024 && type != SKF2_KEY_RSA2048) {
            return SAR_KEYNOTFOUNTERR;
        }
        // One block of the key's modulus size.
        const ULONG bytes = type == SKF2_KEY_RSA1024 ? 128 : 256;
        if (ulInLen != bytes) {
            return SAR_INDATALENERR;
        }
        SKF2_TRY(c.ProveUser());
        const int usage = (keyUsage & 0xFF) == 1 ? kSignUsage : kExchangeUsage;
        Skf2Secret<256> block;
        int blockLen = 0;
        if (ZQ_PrivateRsaDecrypt(c.card(), usage, pbIn, static_cast<int>(ulInLen), 0, block.b,
                                 &blockLen) != 0) {
            return SAR_RSADECERR;
        }
        c.token.Close();
        return Skf2Output(block.b, static_cast<size_t>(blockLen), pbOut, pulOutLen);
    });
}
