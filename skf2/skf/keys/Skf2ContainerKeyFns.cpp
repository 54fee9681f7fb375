// What a container's pairs do for either algorithm: hand out a public key, and open a session
// key wrapped to the exchange pair.
#include <cstring>

#include "skf2/skf/keys/Skf2Blobs.h"
#include "skf2/apdu/Skf2Commands.h"
#include "skf2/skf/keys/Skf2ContainerKeys.h"
#include "skf2/card/Skf2EccKey.h"
#include "skf2/card/Skf2RsaKey.h"
#include "skf2/skf/frame/Skf2SkfApi.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

// The key usage passed to the card functions: 0 selects the exchange pair, 1 the signature pair.
constexpr int kExchangeUsage = 0;
constexpr size_t kCipherHeader = offsetof(ECCCIPHERBLOB, Cipher);
// The longest cipher part that still fits the card buffer in UnwrapSm2 once the point and hash are
// added.
constexpr ULONG kCardCipherMax = SKF2_ECC_CIPHER_MAX - SKF2_SM2_CIPHER_OVERHEAD;

// The SM2-wrapped key of an ECCCIPHERBLOB of `len` bytes.
ULONG UnwrapSm2(CSkf2ContainerKeys& c, const BYTE* wrapped, ULONG len, uint8_t* key, int* keyLen) {
    // CipherLen may be read only when the fixed part of the blob is present; this check also keeps
    // the subtraction below from wrapping.
    if (len < kCipherHeader) {
        return SAR_INDATALENERR;
    }
    const auto* blob = reinterpret_cast<const ECCCIPHERBLOB*>(wrapped);
    const ULONG cipherLen = blob->CipherLen;
    // The cipher must be non-empty, fit the local buffer and lie wholly within the caller's data.
    // With 16 bytes behind the header, a CipherLen of 16 passes and 17 is refused.
    if (cipherLen == 0 || cipherLen > kCardCipherMax || cipherLen > len - kCipherHeader) {
        return SAR_INDATALENERR;
    }
    uint8_t card[SKF2_ECC_CIPHER_MAX];
    Skf2CardCipherOf(*blob, card);
    return ZQ_PrivateEccDecrypt(c.card(), kExchangeUsage, card,
                                static_cast<int>(cipherLen + SKF2_SM2_CIPHER_OVERHEAD), key,
                                keyLen) == 0
               ? SAR_OK
               : SAR_RSADECERR;
}

}  // namespace

// Uses the container table to decide whether the pair exists and which blob type applies, then
// reads the key from the card. No user PIN is presented for a public key.
ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen) {
    return Skf2Locked([&]() -> ULONG {
        CSkf2ContainerKeys c;
        SKF2_TRY(c.Open(hContainer));
        if (pulBlobLen == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        const Skf2ContainerRecord& record = c.Record();
        // The container needs a key type and the flag of the wanted pair, since one pair can be
        // present without the other.
        if (record.keyType == SKF2_KEY_NONE ||
            (bSignFlag ? record.signKey : record.exchangeKey) != 1) {
            return SAR_KEYNOTFOUNTERR;
        }
        const int usage = bSignFlag ? 1 : 0;
        if (record.keyType == SKF2_KEY_SM2) {
            // A length query or a short buffer is answered from the structure's size alone,
            // without selecting the container or reading the key.
            if (pbBlob == nullptr || *pulBlobLen < sizeof(ECCPUBLICKEYBLOB)) {
                return Skf2Output(nullptr, sizeof(ECCPUBLICKEYBLOB), pbBlob, pulBlobLen);
            }
            SKF2_TRY(c.SelectContainer());
            uint8_t point[64];
            int pointLen = 0;
            if (ZQ_ExportPubEccKey(c.card(), usage, point, &pointLen) != 0) {
                return SAR_FAIL;
            }
            ECCPUBLICKEYBLOB blob;
            Skf2EccPointToBlob(point, &blob);
            return Skf2Output(&blob, sizeof(blob), pbBlob, pulBlobLen);
        }
        if (pbBlob == nullptr || *pulBlobLen < sizeof(RSAPUBLICKEYBLOB)) {
            return Skf2Output(nullptr, sizeof(RSAPUBLICKEYBLOB), pbBlob, pulBlobLen);
        }
        SKF2_TRY(c.SelectContainer());
        const bool rsa1024 = record.keyType == SKF2_KEY_RSA1024;
        CSP_RSA_PUBLIC_KEY key = {};
        // The card function is told the key size as 1 for 1024 bits and 2 for 2048.
        if (ZQ_ExportPubRsaKey(c.card(), rsa1024 ? 1 : 2, usage, &key) != 0) {
            return SAR_FAIL;
        }
        RSAPUBLICKEYBLOB blob;
        Skf2RsaPublicToBlob(key, rsa1024 ? 1024 : 2048, &blob);
        return Skf2Output(&blob, sizeof(blob), pbBlob, pulBlobLen);
    });
}

// Decrypts a wrapped session key with the container's exchange key on the card and keeps the
// result in a new key handle; the caller never receives the key bytes from this call.
ULONG SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData,
                           ULONG ulWrapedLen, HANDLE* phKey) {
    return Skf2Locked([&]() -> ULONG {
        // Testing the handle first lets a null handle win over null parameters when both are
        // wrong.
        if (hContainer == nullptr) {
            return SAR_INVALIDHANDLEERR;
        }
        if (pbWrapedData == nullptr || phKey == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        if (ulWrapedLen == 0) {
            return SAR_INDATALENERR;
        }
        CSkf2ContainerKeys c;
        SKF2_TRY(c.Open(hContainer));
        const Skf2ContainerRecord& record = c.Record();
        if (record.keyType == SKF2_KEY_NONE || record.exchangeKey != 1) {
            return SAR_KEYNOTFOUNTERR;
        }
        const bool sm2 = record.keyType == SKF2_KEY_SM2;
        // RSA data must be exactly one block of a 1024-bit or 2048-bit key. SM2 data varies in
        // length and is checked in UnwrapSm2.
        if (!sm2 && ulWrapedLen != 128 && ulWrapedLen != 256) {
            return SAR_INDATALENERR;
        }
        // The container is selected before the PIN is presented, and both must precede the
        // private-key operation.
        SKF2_TRY(c.SelectContainer());
        SKF2_TRY(c.ProveUser());
        Skf2Secret<SKF2_SESSION_KEY_MAX> key;
        int keyLen = 0;
        if (sm2) {
            SKF2_TRY(UnwrapSm2(c, pbWrapedData, ulWrapedLen, key.b, &keyLen));
        } else if (ZQ_PrivateRsaDecrypt(c.card(), kExchangeUsage, pbWrapedData,
                                        static_cast<int>(ulWrapedLen), 1, key.b, &keyLen) != 0) {
            return SAR_RSADECERR;
        }
        // The card work is done, and the new handle needs only the names and ids in the
        // container's record, which outlives the connection.
        c.token.Close();
        return Skf2NewKeyHandle(*c.h, true, ulAlgId, key.b, static_cast<size_t>(keyLen), phKey);
    });
}
