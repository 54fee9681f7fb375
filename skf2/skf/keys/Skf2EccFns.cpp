// SM2: the signature pair of a container (generated) and its exchange pair (imported in an
// envelope opened with the signature key), signatures, verification, encryption and
// decryption with keys the caller passes in. The card computes everything; the data to sign or
// verify goes to the card as it is (the caller computes the digest e with Z).
#include <cstring>

#include "skf2/skf/keys/Skf2Blobs.h"
#include "skf2/apdu/Skf2Commands.h"
#include "skf2/skf/keys/Skf2ContainerKeys.h"
#include "skf2/base/Skf2Diag.h"
#include "skf2/card/Skf2EccKey.h"
#include "skf2/card/Skf2Files.h"
#include "skf2/skf/keys/Skf2KeyWork.h"
#include "skf2/skf/frame/Skf2SkfApi.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

// The usage number tells the card which of the container's two pairs a command works with: 1 the
// signature pair, 0 the exchange pair.
constexpr int kSignUsage = 1;
constexpr int kExchangeUsage = 0;
constexpr ULONG kExtDataMax = 159;  // what the card signs or encrypts at once
constexpr ULONG kOneByteLength = 255;
constexpr size_t kSessionKey = 16;
// The largest ciphertext the card's decryption command carries.
constexpr ULONG kCardCipherMax = SKF2_ECC_CIPHER_MAX - SKF2_SM2_CIPHER_OVERHEAD;

// The SM2 type alone is not enough: signKey records that a signature pair was generated, and both
// signing and opening an envelope depend on that pair.
bool HasSignPair(const Skf2ContainerRecord& r) {
    return r.keyType == SKF2_KEY_SM2 && r.signKey == 1;
}

// The checks of the calls that work with a caller's key: the handle, the key and the data,
// the data's length.
ULONG CheckCallerData(DEVHANDLE hDev, const void* key, const void* data, ULONG len, ULONG maxLen,
                      ZQ_SKF_HANDLE** h) {
    // The order fixes which error wins: null handle, null pointer, wrong length, dead handle. A
    // null key with length 0, for example, gives SAR_INVALIDPARAMERR.
    if (hDev == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    if (key == nullptr || data == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    if (len == 0 || len > maxLen) {
        return SAR_INDATALENERR;
    }
    return Skf2Live(hDev, h);
}

// Verification on the card with the caller's public key; `step` tells where it failed: 1 no
// handle, 2 no data (or key, or signature), 3 a wrong length, 4 a dead handle, 5 the token not
// reached, 6 the MF not selected, 7 the signature refused.
ULONG Verify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pub, BYTE* data, ULONG len, PECCSIGNATUREBLOB sig,
             int* step) {
    ZQ_SKF_HANDLE* h = nullptr;
    // The digest and the signature travel in one command with a one-byte length.
    const ULONG rc = CheckCallerData(hDev, pub, sig == nullptr ? nullptr : data, len,
                                     kOneByteLength - SKF2_SM2_SIGNATURE, &h);
    // A null and a dead handle give the same error, so hDev itself tells step 1 from step 4. A
    // null signature was passed on as null data and therefore ends as step 2.
    if (rc != SAR_OK) {
        *step = rc == SAR_INVALIDPARAMERR ? 2
                : rc == SAR_INDATALENERR  ? 3
                : hDev == nullptr         ? 1
                                          : 4;
        return rc;
    }
    // From here the step is set before the call it describes, since SKF2_TRY returns at once on
    // failure. After a success it stays at 7, so it has a meaning only when the result is an
    // error.
    CSkf2Token token;
    *step = 5;
    SKF2_TRY(token.Open(*h));
    *step = 6;
    SKF2_TRY(token.MfStep());
    uint8_t point[64];
    uint8_t rs[64];
    Skf2EccPoint(*pub, point);
    Skf2EccSignature(*sig, rs);
    *step = 7;
    // A nonzero answer becomes SAR_FAIL, whether the signature does not match or the command
    // itself failed.
    return ZQ_TempPublicEccVerify(token.get(), point, sizeof(point), data, static_cast<int>(len),
                                  rs, sizeof(rs)) == 0
               ? SAR_OK
               : SAR_FAIL;
}

}  // namespace

// Generates the container's signature pair and hands out its public key. The record changes only
// in memory until StoreTable, so a failure before that leaves the table on the card as it was. The
// exchange flag is not touched.
ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG, ECCPUBLICKEYBLOB* pBlob) {
    return Skf2Locked([&]() -> ULONG {
        CSkf2ContainerKeys c;
        SKF2_TRY(c.Open(hContainer));
        if (pBlob == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        SKF2_TRY(c.SelectContainer());
        const uint8_t type = c.Record().keyType;
        if (type != SKF2_KEY_NONE && type != SKF2_KEY_SM2) {
            return SAR_FAIL;  // an RSA container stays RSA
        }
        // Only an empty container gets new key files, and they belong in its own DF, so
        // SelectContainer must come first. For a container that is already SM2 this step is
        // skipped and the pair is generated into the files it has.
        if (type == SKF2_KEY_NONE && ZQ_CreateECCFile(c.card()) != 0) {
            return SAR_FAIL;
        }
        SKF2_TRY(c.ProveUser());
        uint8_t point[64];
        int pointLen = 0;
        if (ZQ_GenerateEccKey(c.card(), kSignUsage, point, &pointLen) != 0) {
            return SAR_FAIL;
        }
        // The blob is filled before the table is written, so an error from StoreTable comes back
        // with pBlob already changed.
        Skf2EccPointToBlob(point, pBlob);
        c.Record().keyType = SKF2_KEY_SM2;
        c.Record().signKey = 1;
        return c.StoreTable();
    });
}

// The envelope opens in two layers: the container's signature key decrypts the session key, and
// the session key decrypts the private key of the exchange pair. This is why a signature pair must
// exist before an exchange pair can be imported.
ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob) {
    return Skf2Locked([&]() -> ULONG {
        CSkf2ContainerKeys c;
        SKF2_TRY(c.Open(hContainer));
        if (pEnvelopedKeyBlob == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        const ENVELOPEDKEYBLOB& env = *pEnvelopedKeyBlob;
        // SM2 ciphertext is as long as its plaintext, so fewer than sixteen bytes cannot hold the
        // session key. The upper bound keeps the ciphertext and its overhead within `wrapped`.
        if (env.ECCCipherBlob.CipherLen < kSessionKey ||
            env.ECCCipherBlob.CipherLen > kCardCipherMax) {
            return SAR_INDATALENERR;
        }
        SKF2_TRY(c.SelectContainer());
        if (!HasSignPair(c.Record())) {
            return SAR_FAIL;
        }
        SKF2_TRY(c.ProveUser());
        // The session key came to the container's signature key.
        Skf2Secret<SKF2_ECC_CIPHER_MAX> wrapped;
        Skf2CardCipherOf(env.ECCCipherBlob, wrapped.b);
        Skf2Secret<SKF2_ECC_CIPHER_MAX> session;
        int sessionLen = 0;
        if (ZQ_PrivateEccDecrypt(
                c.card(), kSignUsage, wrapped.b,
                static_cast<int>(env.ECCCipherBlob.CipherLen + SKF2_SM2_CIPHER_OVERHEAD), session.b,
                &sessionLen) != 0) {
            return SAR_FAIL;
        }
        Skf2Secret<SKF2_SM2_PRIVATE> privateKey;
        // The blob's private key field is 64 bytes wide with the 32-byte number right-aligned, so
        // the number starts at offset 32. It is decrypted as two whole blocks, with no padding to
        // remove.
        if (!Skf2OpenEnvelopeEcb(c.card(), env.ulSymmAlgID, session.b, env.cbEncryptedPriKey + 32,
                                 SKF2_SM2_PRIVATE, privateKey.b)) {
            return SAR_FAIL;
        }
        uint8_t point[64];
        Skf2EccPoint(env.PubKey, point);
        if (ZQ_ImportEccKey(c.card(), kExchangeUsage, point, sizeof(point), privateKey.b,
                            SKF2_SM2_PRIVATE) != 0) {
            return SAR_FAIL;
        }
        // HasSignPair has already shown the type to be SM2, so only the exchange flag changes.
        c.Record().exchangeKey = 1;
        return c.StoreTable();
    });
}

ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                      PECCSIGNATUREBLOB pSignature) {
    return Skf2Locked([&]() -> ULONG {
        if (hContainer == nullptr) {
            return SAR_INVALIDHANDLEERR;
        }
        if (pbData == nullptr || ulDataLen == 0 || pSignature == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        // Up to 255 bytes are accepted here, against the 159 that SKF_ExtECCSign allows with a
        // caller's key.
        if (ulDataLen > kOneByteLength) {
            return SAR_INDATALENERR;
        }
        CSkf2ContainerKeys c;
        SKF2_TRY(c.Open(hContainer));
        // The table read by Open answers this, so a container without a signature pair is refused
        // before its DF is selected and the PIN presented.
        if (!HasSignPair(c.Record())) {
            return SAR_FAIL;
        }
        SKF2_TRY(c.SelectContainer());
        SKF2_TRY(c.ProveUser());
        uint8_t rs[64];
        int rsLen = 0;
        if (ZQ_PrivateEccSign(c.card(), pbData, static_cast<int>(ulDataLen), rs, &rsLen) != 0) {
            return SAR_FAIL;
        }
        c.token.Close();
        Skf2EccSignatureToBlob(rs, pSignature);
        return SAR_OK;
    });
}

ULONG SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                    PECCSIGNATUREBLOB pSignature) {
    return Skf2Locked([&] {
        int step = 0;
        return Verify(hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature, &step);
    });
}

ULONG SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                       ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
    return Skf2Locked([&]() -> ULONG {
        int step = 0;
        const ULONG rc = Verify(hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature, &step);
        // Only failures are logged. A null public key, for example, returns SAR_INVALIDPARAMERR
        // with step 2 and logs err02.
        if (rc != SAR_OK) {
            Skf2Diag("SKF_ExtECCVerify libusb MODE end, err%02d\n", step);
        }
        return rc;
    });
}

ULONG SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey,
                              PECCCIPHERBLOB pData, HANDLE* phSessionKey) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        // The container handle only serves to reach the token: the public key is the caller's, so
        // no container DF is selected and no PIN presented.
        SKF2_TRY(Skf2Live(hContainer, &h));
        if (pPubKey == nullptr || pData == nullptr || phSessionKey == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        CSkf2Token token;
        SKF2_TRY(token.OpenAtMf(*h));
        Skf2Secret<kSessionKey> session;
        // The same sixteen bytes go two ways: encrypted into pData for the receiver, and plain
        // into the new key handle for the caller's own use.
        if (!Skf2CardSessionKey(token.get(), session.b)) {
            return SAR_FAIL;
        }
        uint8_t point[64];
        Skf2EccPoint(*pPubKey, point);
        uint8_t cipher[kSessionKey + SKF2_SM2_CIPHER_OVERHEAD];
        int cipherLen = 0;
        if (ZQ_TempPublicEccEncrypt(token.get(), point, sizeof(point), session.b, kSessionKey,
                                    cipher, &cipherLen) != 0) {
            return SAR_FAIL;
        }
        token.Close();
        Skf2CipherBlobOf(cipher, static_cast<size_t>(cipherLen), pData);
        return Skf2NewKeyHandle(*h, true, ulAlgId, session.b, kSessionKey, phSessionKey);
    });
}

ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText,
                        ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        // The output pointer is not among the shared checks and is tested after them, so a dead
        // handle is reported ahead of a null pCipherText.
        SKF2_TRY(
            CheckCallerData(hDev, pECCPubKeyBlob, pbPlainText, ulPlainTextLen, kExtDataMax, &h));
        if (pCipherText == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        CSkf2Token token;
        SKF2_TRY(token.OpenAtMf(*h));
        uint8_t point[64];
        Skf2EccPoint(*pECCPubKeyBlob, point);
        uint8_t cipher[kExtDataMax + SKF2_SM2_CIPHER_OVERHEAD];
        int cipherLen = 0;
        if (ZQ_TempPublicEccEncrypt(token.get(), point, sizeof(point), pbPlainText,
                                    static_cast<int>(ulPlainTextLen), cipher, &cipherLen) != 0) {
            return SAR_FAIL;
        }
        token.Close();
        Skf2CipherBlobOf(cipher, static_cast<size_t>(cipherLen), pCipherText);
        return SAR_OK;
    });
}

ULONG SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                        PECCCIPHERBLOB pCipherText, BYTE* pbPlainText, ULONG* pulPlainTextLen) {
    return Skf2Locked([&]() -> ULONG {
        if (hDev == nullptr) {
            return SAR_INVALIDHANDLEERR;
        }
        if (pECCPriKeyBlob == nullptr || pCipherText == nullptr || pulPlainTextLen == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        const ULONG cipherLen = pCipherText->CipherLen;
        // This bound keeps both local buffers large enough: at 159 bytes the plaintext fills
        // `plain` exactly.
        if (cipherLen > kExtDataMax) {
            return SAR_INDATALENERR;
        }
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2Live(hDev, &h));
        // SM2 plaintext is as long as CipherLen, so a length query or a short buffer is answered
        // without the card. With CipherLen 100 and a 64-byte buffer, 100 goes to Skf2Output and
        // nothing is decrypted.
        if (pbPlainText == nullptr || *pulPlainTextLen < cipherLen) {
            return Skf2Output(nullptr, cipherLen, pbPlainText, pulPlainTextLen);
        }
        CSkf2Token token;
        SKF2_TRY(token.OpenAtMf(*h));
        uint8_t card[kExtDataMax + SKF2_SM2_CIPHER_OVERHEAD];
        Skf2CardCipherOf(*pCipherText, card);
        Skf2Secret<kExtDataMax> plain;
        int plainLen = 0;
        // The private key is right-aligned in its 64-byte field, as in the envelope, hence the
        // offset of 32.
        if (ZQ_TempPrivateEccDecrypt(token.get(), pECCPriKeyBlob->PrivateKey + 32, SKF2_SM2_PRIVATE,
                                     card, static_cast<int>(cipherLen + SKF2_SM2_CIPHER_OVERHEAD),
                                     plain.b, &plainLen) != 0) {
            return SAR_FAIL;
        }
        return Skf2Output(plain.b, static_cast<size_t>(plainLen), pbPlainText, pulPlainTextLen);
    });
}

ULONG SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData,
                     ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(CheckCallerData(hDev, pECCPriKeyBlob, pbData, ulDataLen, kExtDataMax, &h));
        if (pSignature == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        CSkf2Token token;
        SKF2_TRY(token.OpenAtMf(*h));
        uint8_t rs[64];
        int rsLen = 0;
        // The private key is handed over with the data, so neither a container nor the user PIN is
        // involved.
        if (ZQ_TempPrivateEccSign(token.get(), pECCPriKeyBlob->PrivateKey + 32, SKF2_SM2_PRIVATE,
                                  pbData, static_cast<int>(ulDataLen), rs, &rsLen) != 0) {
            return SAR_FAIL;
        }
        token.Close();
        Skf2EccSignatureToBlob(rs, pSignature);
        return SAR_OK;
    });
}
