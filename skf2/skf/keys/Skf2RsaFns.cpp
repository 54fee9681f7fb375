// RSA: key pairs of containers (generated, or imported in an envelope as the exchange pair),
// signatures, and the operations with keys the caller passes in. The card computes; the host
// pads, converts structures and decodes DER private keys. Data to be signed is signed as the
// caller passes it (a DigestInfo, typically).
#include <cstring>

#include "skf2/skf/keys/Skf2Blobs.h"
#include "skf2/skf/keys/Skf2ContainerKeys.h"
#include "skf2/skf/keys/Skf2DerKey.h"
#include "skf2/card/Skf2Files.h"
#include "skf2/skf/keys/Skf2KeyWork.h"
#include "skf2/card/Skf2RsaKey.h"
#include "skf2/skf/frame/Skf2SkfApi.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

constexpr int kSignUsage = 1;
constexpr int kExchangeUsage = 0;
// A PKCS#1 v1.5 block spends at least 11 bytes on framing: 00, the type byte, eight or more
// padding bytes and another 00. That leaves 117 bytes for data with a 1024-bit key and 245 with a
// 2048-bit one.
constexpr int kPkcs1Overhead = 11;
constexpr size_t kEnvelopeMax = 4096;
constexpr size_t kSessionKey = 16;

bool IsRsa(uint8_t keyType) {
    return keyType == SKF2_KEY_RSA1024 || keyType == SKF2_KEY_RSA2048;
}

// Types other than SKF2_KEY_RSA1024 give 256, so the caller must have tested the type with IsRsa
// first.
uint32_t RsaBytes(uint8_t keyType) {
    return keyType == SKF2_KEY_RSA1024 ? 128 : 256;
}

// A public key blob's key, its size in bytes (0 for a bit length the card does not take).
uint32_t BlobBytes(uint32_t bits) {
    // Callers must test for 0 before computing with the result, since 0 minus kPkcs1Overhead would
    // wrap to a huge unsigned number.
    return bits == 1024 || bits == 2048 ? bits / 8 : 0;
}

// The checks of the two operations with a caller's key; the token opened at the MF.
ULONG OpenForCallerKey(DEVHANDLE hDev, const void* blob, const BYTE* in, ULONG inLen,
                       const ULONG* outLen, ZQ_SKF_HANDLE** h, CSkf2Token* token) {
    // The order decides the error. A zero length with a null blob gives SAR_INDATALENERR, since
    // blob and outLen are looked at only once the handle has proved live. The output buffer is
    // left to the callers, for whom null is not an error.
    if (hDev == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    if (in == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    if (inLen == 0) {
        return SAR_INDATALENERR;
    }
    SKF2_TRY(Skf2Live(hDev, h));
    if (blob == nullptr || outLen == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    return token->OpenAtMf(**h);
}

// Decrypts the envelope's data and decodes the key pair in it: the DER key, padded to whole
// blocks (the last byte, up to 16, counts the padding).
ULONG OpenKeyPair(zr_handle* card, ULONG symAlgId, const uint8_t sessionKey[16], const BYTE* in,
                  ULONG inLen, CSP_RSA_PRIVATE_KEY* key) {
    if (inLen == 0 || inLen % 16 != 0) {
        return SAR_FAIL;
    }
    // The bound is the size of `plain`, so this test must stand before the decryption that fills
    // it.
    if (inLen > kEnvelopeMax) {
        return SAR_INDATALENERR;
    }
    Skf2Secret<kEnvelopeMax> plain;
    if (!Skf2OpenEnvelopeEcb(card, symAlgId, sessionKey, in, inLen, plain.b)) {
        return SAR_FAIL;
    }
    uint32_t n = inLen;
    // For example, 1200 bytes ending in 8 leave a DER key of 1192 bytes. A last byte above 16
    // cannot be a padding count and leaves n at inLen. ZR_DecodePriKey accepts only a SEQUENCE
    // that fills exactly n bytes, so a wrong count ends as SAR_FAIL.
    if (plain.b[n - 1] <= 16) {
        n -= plain.b[n - 1];
    }
    return ZR_DecodePriKey(plain.b, n, key) == 0 ? SAR_OK : SAR_FAIL;
}

}  // namespace

// Generates the container's signature pair and hands out its public key. The order matters: the
// container DF is selected before the key files are created, the user PIN is presented before the
// generation, and the record is marked only after the card has succeeded.
ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) {
    return Skf2Locked([&]() -> ULONG {
        CSkf2ContainerKeys c;
        SKF2_TRY(c.Open(hContainer));
        if (pBlob == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        SKF2_TRY(c.SelectContainer());
        if (ulBitsLen != 1024 && ulBitsLen != 2048) {
            return SAR_FAIL;
        }
        if (ZQ_CreateRSAFile(c.card(), static_cast<int>(ulBitsLen)) != 0) {
            return SAR_FAIL;
        }
        SKF2_TRY(c.ProveUser());
        CSP_RSA_PUBLIC_KEY key = {};
        if (ZQ_GenerateRsaKey(c.card(), static_cast<int>(ulBitsLen), kSignUsage, &key) != 0) {
            return SAR_FAIL;
        }
        Skf2RsaPublicToBlob(key, ulBitsLen, pBlob);
        // The table in memory changes only now, so a failure above leaves the table on the card as
        // it was. By this point pBlob is already filled, even if StoreTable then fails.
        c.Record().keyType = ulBitsLen == 1024 ? SKF2_KEY_RSA1024 : SKF2_KEY_RSA2048;
        c.Record().signKey = 1;
        return c.StoreTable();
    });
}

// The card gives out every part of its temporary pair but the private exponent, which the blob
// carries as zeros: the CRT parts are what SKF_ExtRSAPriKeyOperation uses.
ULONG SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2Live(hDev, &h));
        if (pBlob == nullptr || (ulBitsLen != 1024 && ulBitsLen != 2048)) {
            return SAR_INVALIDPARAMERR;
        }
        CSkf2Token token;
        SKF2_TRY(token.Open(*h));
        // The owner wipes the record on each way out, the failure return included, so the caller's
        // blob is the copy meant to remain.
        CSkf2PrivateKey owned;
        CSP_RSA_PRIVATE_KEY* key = &owned.key;
        if (ZQ_GenerateTempRSA(token.get(), static_cast<int>(ulBitsLen), key) != 0) {
            return SAR_GENRSAKEYERR;
        }
        token.Close();
        Skf2RsaPrivateToBlob(*key, ulBitsLen, pBlob);
        return SAR_OK;
    });
}

// The signature key unwraps the session key, with which OpenKeyPair decrypts and decodes the DER
// key pair; the card then stores that pair as the exchange pair. The decoded key stays in `owned`,
// which wipes it on each way out.
ULONG SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                           ULONG ulWrappedKeyLen, BYTE* pbEncryptedData, ULONG ulEncryptedDataLen) {
    return Skf2Locked([&]() -> ULONG {
        CSkf2ContainerKeys c;
        SKF2_TRY(c.Open(hContainer));
        if (pbWrappedKey == nullptr || pbEncryptedData == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        // An RSA ciphertext is one block of the modulus size, so only 128 or 256 bytes can be a
        // wrapped key.
        if (ulWrappedKeyLen != 128 && ulWrappedKeyLen != 256) {
            return SAR_INDATALENERR;
        }
        SKF2_TRY(c.SelectContainer());
        SKF2_TRY(c.ProveUser());
        // The session key came to the container's signature key.
        Skf2Secret<256> session;
        int sessionLen = 0;
        // Fewer than sixteen bytes cannot fill the session key that the envelope decryption reads;
        // of a longer result the first sixteen are used.
        if (ZQ_PrivateRsaDecrypt(c.card(), kSignUsage, pbWrappedKey,
                                 static_cast<int>(ulWrappedKeyLen), 1, session.b,
                                 &sessionLen) != 0 ||
            sessionLen < static_cast<int>(kSessionKey)) {
            return SAR_FAIL;
        }
        CSkf2PrivateKey owned;
        CSP_RSA_PRIVATE_KEY* key = &owned.key;
        SKF2_TRY(
            OpenKeyPair(c.card(), ulSymAlgId, session.b, pbEncryptedData, ulEncryptedDataLen, key));
        if (ZQ_ImportRsaKey(c.card(), kExchangeUsage, *key) != 0) {
            return SAR_FAIL;
        }
        c.Record().exchangeKey = 1;
        return c.StoreTable();
    });
}

ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                      ULONG* pulSignLen) {
    return Skf2Locked([&]() -> ULONG {
        if (hContainer == nullptr) {
            return SAR_INVALIDHANDLEERR;
        }
        if (pbData == nullptr || ulDataLen == 0 || pulSignLen == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        CSkf2ContainerKeys c;
        SKF2_TRY(c.Open(hContainer));
        const Skf2ContainerRecord& record = c.Record();
        // The table read by Open answers this, so a container without an RSA signature pair is
        // refused before its DF is selected and the PIN presented.
        if (!IsRsa(record.keyType) || record.signKey != 1) {
            return SAR_KEYNOTFOUNTERR;
        }
        const uint32_t bytes = RsaBytes(record.keyType);
        if (ulDataLen > bytes - kPkcs1Overhead) {
            return SAR_FAIL;
        }
        // A length query or a short buffer is answered without PIN or signature: a 100-byte buffer
        // with a 1024-bit key passes 128 to Skf2Output. The test must precede the signing, which
        // writes straight into pbSignature.
        if (pbSignature == nullptr || *pulSignLen < bytes) {
            return Skf2Output(nullptr, bytes, pbSignature, pulSignLen);
        }
        SKF2_TRY(c.SelectContainer());
        SKF2_TRY(c.ProveUser());
        int sigLen = 0;
        // The second argument is the modulus size in units of 128 bytes: 1 for 1024 bits, 2 for
        // 2048.
        if (ZQ_PrivateRsaSign(c.card(), static_cast<int>(bytes / 128), pbData,
                              static_cast<int>(ulDataLen), pbSignature, &sigLen) != 0) {
            return SAR_FAIL;
        }
        *pulSignLen = static_cast<ULONG>(sigLen);
        return SAR_OK;
    });
}

ULONG SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                    BYTE* pbSignature, ULONG ulSignLen) {
    return Skf2Locked([&]() -> ULONG {
        if (hDev == nullptr) {
            return SAR_INVALIDHANDLEERR;
        }
        if (pbData == nullptr || pbSignature == nullptr || ulDataLen == 0 || ulSignLen == 0 ||
            pRSAPubKeyBlob == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        ZQ_SKF_HANDLE* h = nullptr;
        CSkf2Token token;
        SKF2_TRY(Skf2OpenAnyHandle(hDev, &h, &token));
        CSP_RSA_PUBLIC_KEY key;
        Skf2RsaPublicFromBlob(*pRSAPubKeyBlob, &key);
        // A nonzero answer becomes SAR_RSAENCERR, whether the signature does not match or the
        // command failed.
        return ZQ_TempPublicRsaVerify(token.get(), key, pbData, static_cast<int>(ulDataLen),
                                      pbSignature, static_cast<int>(ulSignLen)) == 0
                   ? SAR_OK
                   : SAR_RSAENCERR;
    });
}

ULONG SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey,
                              BYTE* pbData, ULONG* pulDataLen, HANDLE* phSessionKey) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        // Checking the handle first makes a dead one win over null pointers and lets a size query
        // be answered without opening the token. Skf2OpenAnyHandle below checks it again and sets
        // h anew.
        SKF2_TRY(Skf2Live(hContainer, &h));
        if (pPubKey == nullptr || pulDataLen == nullptr || phSessionKey == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        const uint32_t bytes = BlobBytes(pPubKey->BitLen);
        if (bytes == 0) {
            return SAR_RSAENCERR;
        }
        // A query makes no key.
        if (pbData == nullptr || *pulDataLen < bytes) {
            return Skf2Output(nullptr, bytes, pbData, pulDataLen);
        }
        CSkf2Token token;
        SKF2_TRY(Skf2OpenAnyHandle(hContainer, &h, &token));
        Skf2Secret<kSessionKey> session;
        // The same sixteen bytes go two ways: encrypted into pbData for the receiver, and plain
        // into the new key handle.
        if (!Skf2CardSessionKey(token.get(), session.b)) {
            return SAR_GENRANDERR;
        }
        CSP_RSA_PUBLIC_KEY key;
        Skf2RsaPublicFromBlob(*pPubKey, &key);
        int wrappedLen = 0;
        if (ZQ_TempPublicRsaEncrypt(token.get(), key, session.b, kSessionKey, pbData,
                                    &wrappedLen) != 0) {
            return SAR_RSAENCERR;
        }
        token.Close();
        *pulDataLen = static_cast<ULONG>(wrappedLen);
        return Skf2NewKeyHandle(*h, true, ulAlgId, session.b, kSessionKey, phSessionKey);
    });
}

// PKCS#1 v1.5 encryption with the caller's public key (not a raw modular operation).
ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput,
                                ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        CSkf2Token token;
        SKF2_TRY(
            OpenForCallerKey(hDev, pRSAPubKeyBlob, pbInput, ulInputLen, pulOutputLen, &h, &token));
        const uint32_t bytes = BlobBytes(pRSAPubKeyBlob->BitLen);
        // The zero test must stand first, as the subtraction is unsigned.
        if (bytes == 0 || ulInputLen > bytes - kPkcs1Overhead) {
            return SAR_RSAENCERR;
        }
        // The ciphertext has the modulus size, so the bit length alone answers a query. The token
        // is already open here, unlike in SKF_RSAExportSessionKey.
        if (pbOutput == nullptr || *pulOutputLen < bytes) {
            return Skf2Output(nullptr, bytes, pbOutput, pulOutputLen);
        }
        CSP_RSA_PUBLIC_KEY key;
        Skf2RsaPublicFromBlob(*pRSAPubKeyBlob, &key);
        int outLen = 0;
        if (ZQ_TempPublicRsaEncrypt(token.get(), key, pbInput, static_cast<int>(ulInputLen),
                                    pbOutput, &outLen) != 0) {
            return SAR_RSAENCERR;
        }
        *pulOutputLen = static_cast<ULONG>(outLen);
        return SAR_OK;
    });
}

// PKCS#1 v1.5 decryption with the CRT parts of the caller's private key.
ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, BYTE* pbInput,
                                ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        CSkf2Token token;
        SKF2_TRY(
            OpenForCallerKey(hDev, pRSAPriKeyBlob, pbInput, ulInputLen, pulOutputLen, &h, &token));
        CSkf2PrivateKey owned;
        CSP_RSA_PRIVATE_KEY* key = &owned.key;
        Skf2RsaPrivateFromBlob(*pRSAPriKeyBlob, key);
        Skf2Secret<256> plain;
        int plainLen = 0;
        if (ZQ_TempPrivateRsaDecrypt(token.get(), *key, pbInput, static_cast<int>(ulInputLen),
                                     plain.b, &plainLen) != 0) {
            return SAR_RSADECERR;
        }
        // The plaintext's length is known only once the padding is off, so a length query decrypts
        // too, unlike in the public key operation. The result goes through `plain` because the
        // size of pbOutput has not been tested before this call.
        return Skf2Output(plain.b, static_cast<size_t>(plainLen), pbOutput, pulOutputLen);
    });
}
